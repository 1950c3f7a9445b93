/*
 * Exercises spawn_child and environment_with on real processes. A test hands the child one end of
 * a Pipe, closes its own copy of that end, reads what the child prints and then collects its exit
 * status with a time limit. What the child inherited is read from /proc while it is still running.
 * PATH, the SIGPIPE handling and the subreaper flag belong to the whole test process, so the tests
 * that change them put them back at the end.
 */
#include "lib/child_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/testing/fakes.h"

namespace zelkor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Owns both ends of a pipe; an end is -1 once closed, or when pipe2 failed. Close-on-exec keeps
// the ends themselves out of a child, which gets only the one passed as a standard stream.
struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      read = fds[0];
      write = fds[1];
    }
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  // Resetting to -1 makes a second close do nothing. Without it the destructor could close a
  // number that has since been given to another descriptor.
  void close_read() {
    if (read >= 0) ::close(read);
    read = -1;
  }
  void close_write() {
    if (write >= 0) ::close(write);
    write = -1;
  }
};

// Reads until end of file, which comes only when no process holds the write end any more, so the
// caller closes its own copy first. An interrupted read is retried; another error returns what was
// read so far.
std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    out.append(buffer, static_cast<std::size_t>(got));
  }
  return out;
}

// Waits (at most `limit`) for a child of this process to end; its status, or -1 when it did not.
int wait_for_exit(pid_t pid, std::chrono::milliseconds limit = 5000ms) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    // WNOHANG returns at once: the pid when the child has ended, 0 while it runs. An error, such
    // as a pid that is not a child of this process, also just polls on until the limit.
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(20ms);
  }
  return -1;
}

// A field of /proc/<pid>/status, e.g. "SigIgn".
std::string status_field(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    // The colon makes the whole name match, so a longer field name with the same start is passed
    // over. "SigIgn:\t00ff" yields "00ff".
    if (line.starts_with(name + ":")) {
      auto value = line.substr(name.size() + 1);
      value.erase(0, value.find_first_not_of(" \t"));
      return value;
    }
  }
  return "";
}

// Process group and session ids (fields 5 and 6 of /proc/<pid>/stat, after the parenthesised name).
std::pair<pid_t, pid_t> group_and_session(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The name may itself hold blanks or parentheses, so parsing starts after the last ')' and the
  // blank behind it. "42 (sh) S 7 42 40" leaves "S 7 42 40": state S, parent 7, group 42, session
  // 40.
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string state;
  pid_t parent = 0, group = 0, session = 0;
  rest >> state >> parent >> group >> session;
  return {group, session};
}

std::vector<std::string> open_descriptors(pid_t pid) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    out.push_back(entry.path().filename().string());
  }
  // Directory order is not defined, so the names are sorted to be comparable. They sort as text:
  // "10" comes before "2".
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ChildSpawn, StartErrorsAreTheErrnoOfTheFailedStart) {
  testing::TempDir dir;
  const auto plain = dir.path() / "plain";
  std::ofstream(plain) << "#!/bin/sh\n";
  ::chmod(plain.c_str(), 0644);
  struct Case {
    std::string label;
    std::string program;
    std::optional<fs::path> cwd;
    int error;
  };
  // The last case names a program that exists, so its ENOENT can come only from the working
  // folder. The folder and the plain file both exist, which is why they give EACCES and not
  // ENOENT.
  for (const auto& c : std::vector<Case>{
           {"not on the search path", "zelkor-no-such-program", std::nullopt, ENOENT},
           {"a leading blank is part of the name", " sh", std::nullopt, ENOENT},
           {"empty name", "", std::nullopt, ENOENT},
           {"a folder", dir.path().string(), std::nullopt, EACCES},
           {"a file that may not run", plain.string(), std::nullopt, EACCES},
           {"a working folder that is missing", "sh", dir.path() / "missing", ENOENT},
       }) {
    auto started = spawn_child({.program = c.program, .environment = environment_with({}), .cwd = c.cwd});
    ASSERT_FALSE(started.has_value()) << c.label << ": pid " << started.value_or(-1);
    EXPECT_EQ(started.error(), c.error) << c.label;
  }
}

TEST(ChildSpawn, SearchesThePathPastAnEntryThatMayNotRun) {
  testing::TempDir dir;
  // A same-named file that may not run comes first on the path; the one after it runs, as with execvp.
  fs::create_directories(dir.path() / "first");
  fs::create_directories(dir.path() / "second");
  std::ofstream(dir.path() / "first" / "zk-tool") << "#!/bin/sh\necho first\n";
  std::ofstream(dir.path() / "second" / "zk-tool") << "#!/bin/sh\necho second\n";
  ::chmod((dir.path() / "first" / "zk-tool").c_str(), 0644);
  ::chmod((dir.path() / "second" / "zk-tool").c_str(), 0755);
  // Copied into a string because setenv may invalidate the pointer that getenv returned. The
  // host's own PATH has to change, as the lookup uses that one and not the child's environment.
  std::string saved = std::getenv("PATH");
  ::setenv("PATH", ((dir.path() / "first").string() + ":" + (dir.path() / "second").string()).c_str(), 1);
  Pipe out;
  auto started = spawn_child({.program = "zk-tool", .environment = environment_with({}), .stdout_fd = out.write});
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(started.has_value()) << std::strerror(started.error());
  // While this process holds the write end, read_all would never see end of file.
  out.close_write();
  EXPECT_EQ(read_all(out.read), "second\n");
  EXPECT_EQ(wait_for_exit(*started), 0);
}

TEST(ChildSpawn, TheChildStartsCleanInItsOwnGroupOrSession) {
  // The host ignores SIGPIPE and holds a descriptor without close-on-exec; neither reaches the child.
  auto previous = std::signal(SIGPIPE, SIG_IGN);
  int leaked = ::open("/dev/null", O_RDONLY);
  // A number below 3 would be one of the standard streams, which the child has anyway, and the
  // check for leaked descriptors would prove nothing.
  ASSERT_GE(leaked, 3);
  testing::TempDir dir;
  struct Case {
    ChildLifetime lifetime;
    bool leads_group;
    bool leads_session;
  };
  // A new session also makes its leader the leader of a new group, so Detached leads both. WithApp
  // gets a group of its own but stays in the host's session.
  for (const auto& c : {Case{ChildLifetime::WithApp, true, false}, Case{ChildLifetime::Detached, true, true}}) {
    Pipe in;
    Pipe out;
    // Prints what it was given, then waits for its input to close so the test can look at it.
    auto started = spawn_child({.program = "sh",
                                .args = {"-c", "echo \"$ZK_VALUE\"; pwd; read line || true"},
                                .environment = {"ZK_VALUE=given", "PATH=/usr/bin:/bin"},
                                .cwd = dir.path(),
                                .stdin_fd = in.read,
                                .stdout_fd = out.write,
                                .lifetime = c.lifetime});
    ASSERT_TRUE(started.has_value()) << std::strerror(started.error());
    const pid_t pid = *started;
    // With the host's copy of the write end closed, the read below returns 0 if the child dies
    // early, instead of blocking forever.
    in.close_read();
    out.close_write();
    // The two lines arrive once the shell runs; the descriptors are looked at while it waits.
    std::string printed;
    char buffer[256];
    // A read may deliver one line, both, or part of one, so the loop goes on until two newlines
    // are in.
    while (std::count(printed.begin(), printed.end(), '\n') < 2) {
      ssize_t got = ::read(out.read, buffer, sizeof buffer);
      if (got <= 0) break;
      printed.append(buffer, static_cast<std::size_t>(got));
    }
    // The given environment has no PWD, so the shell reports the resolved folder; canonical
    // resolves links in the temporary path the same way.
    EXPECT_EQ(printed, "given\n" + fs::canonical(dir.path()).string() + "\n");
    EXPECT_EQ(open_descriptors(pid), (std::vector<std::string>{"0", "1", "2"}));
    // A hexadecimal mask with one bit per signal, signal n at bit n-1. An inherited ignored
    // SIGPIPE (13) would show as 0000000000001000.
    EXPECT_EQ(status_field(pid, "SigIgn"), "0000000000000000");
    EXPECT_EQ(status_field(pid, "SigBlk"), "0000000000000000");
    auto [group, session] = group_and_session(pid);
    EXPECT_EQ(group == pid, c.leads_group);
    EXPECT_EQ(session == pid, c.leads_session);
    // The shell's read now meets end of file and fails; "|| true" turns that into exit status 0.
    in.close_write();
    EXPECT_EQ(wait_for_exit(pid), 0);
  }
  ::close(leaked);
  std::signal(SIGPIPE, previous);
}

// The app's role is played by a probe process that starts a child and prints its pid. On Linux the
// parent-death signal is tied to the thread that created the child, not to the whole process, so
// the test checks both that the child outlives that thread and that it dies with the probe.
TEST(ChildSpawn, AChildDiesWithTheAppEvenWhenTheAppIsKilled) {
  // Orphans come to this process, so the test can see how the child ended.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  Pipe out;
  auto probe =
      spawn_child({.program = ZELKOR_SPAWN_PROBE, .environment = environment_with({}), .stdout_fd = out.write});
  ASSERT_TRUE(probe.has_value()) << std::strerror(probe.error());
  out.close_write();
  // Read byte by byte up to the newline: the probe keeps running with its end open, so waiting for
  // end of file would hang.
  std::string line;
  char c = 0;
  while (::read(out.read, &c, 1) == 1 && c != '\n') line += c;
  const pid_t child = std::atoi(line.c_str());
  // atoi gives 0 for an empty or non-numeric line. Going on with 0 would aim the kill calls below
  // at this process's own group.
  ASSERT_GT(child, 0) << "the probe printed '" << line << "'";
  // The probe's thread that asked for the child has ended; the child still runs.
  std::this_thread::sleep_for(300ms);
  // Signal 0 delivers nothing and only checks that the pid exists.
  EXPECT_EQ(::kill(child, 0), 0) << "the child died with the thread that started it";

  ::kill(*probe, SIGKILL);
  int probe_status = wait_for_exit(*probe);
  EXPECT_TRUE(WIFSIGNALED(probe_status) && WTERMSIG(probe_status) == SIGKILL);
  // With the probe gone, the child has been handed to this process as subreaper; otherwise waitpid
  // could not report how it ended.
  int child_status = wait_for_exit(child);
  if (child_status == -1) ::kill(child, SIGKILL);  // leave nothing running when the test fails
  EXPECT_TRUE(WIFSIGNALED(child_status) && WTERMSIG(child_status) == SIGKILL) << "status " << child_status;
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(ChildSpawn, EnvironmentWithReplacesTheNamedEntries) {
  ::setenv("ZK_SPAWN_A", "old", 1);
  ::setenv("ZK_SPAWN_B", "kept", 1);
  auto entries = environment_with({{"ZK_SPAWN_A", "new"}, {"ZK_SPAWN_C", "added"}});
  ::unsetenv("ZK_SPAWN_A");
  ::unsetenv("ZK_SPAWN_B");
  // Compares whole "NAME=value" entries, so a leftover old value and a duplicate new one both show
  // up in the counts.
  auto count = [&](const std::string& entry) { return std::count(entries.begin(), entries.end(), entry); };
  EXPECT_EQ(count("ZK_SPAWN_A=old"), 0);
  EXPECT_EQ(count("ZK_SPAWN_A=new"), 1);
  EXPECT_EQ(count("ZK_SPAWN_B=kept"), 1);
  EXPECT_EQ(count("ZK_SPAWN_C=added"), 1);
  // Stops here on a shorter list, where size() - 2 would wrap around.
  ASSERT_GE(entries.size(), 2u);
  // The overrides come last and in name order, since std::map iterates by key: A before C.
  EXPECT_EQ(entries[entries.size() - 2], "ZK_SPAWN_A=new");
  EXPECT_EQ(entries.back(), "ZK_SPAWN_C=added");
}

}  // namespace
}  // namespace zelkor
