/*
 * Checks the version text, the workflow file functions on real files, and the commands built on
 * them. Tests that touch files work mostly in a temporary folder of their own, prepare files,
 * links or pipes there, call the function and then look at the disk as well as the returned value.
 * Error texts are compared in full where the reason is fixed and by their beginning elsewhere. The
 * last two tests go through the command table, so they also cover argument checks that the
 * functions themselves do not make.
 */
#include "commands/workflow_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>

#include "commands/register.h"
#include "lib/testing/fakes.h"

namespace zelkor::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads the bytes without read_workflow_file, so a fault there cannot hide one in the writer. A
// file that cannot be opened gives an empty string.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The fields of each release are in the order pretty name, name, version, kernel version. Fields
// holding only spaces count as empty, which the kernel and "unknown" cases rely on.
TEST(OsVersionText, PicksTheFirstAvailableForm) {
  struct Case {
    const char* label;
    OsRelease release;
    const char* expected;
  } cases[] = {
      {"long text wins",
       {"  Debian GNU/Linux 12 (bookworm) ", "Debian", "12", "6.1.0"},
       "Debian GNU/Linux 12 (bookworm)"},
      {"name and version", {"", "Debian", "12", "6.1.0"}, "Debian 12"},
      {"kernel stands in for a missing version", {" ", "Linux", "", "6.1.0-18"}, "Linux 6.1.0-18"},
      {"name alone", {"", "Linux", "", ""}, "Linux"},
      {"version alone", {"", "", "12", ""}, "12"},
      {"nothing known", {"", " ", "", ""}, "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(os_version_text(c.release), c.expected) << c.label;
}

// Neither a nor b exists beforehand, and the non-ASCII name has to pass the reader's UTF-8 check
// unchanged.
TEST(WorkflowFiles, WriteCreatesMissingFoldersAndReadsBack) {
  testing::TempDir dir;
  auto path = dir.path() / "a" / "b" / "demo.zelkor.json";
  ASSERT_TRUE(write_workflow_file(path, "{\n  \"name\": \"Ünïcode\"\n}").has_value());
  auto text = read_workflow_file(path);
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ(*text, "{\n  \"name\": \"Ünïcode\"\n}");
}

// The long text comes first so that an overwrite without truncation would show as leftover x
// characters after "short".
TEST(WorkflowFiles, ReplaceIsAtomicAndLeavesNoTemporaryFile) {
  testing::TempDir dir;
  auto path = dir.path() / "demo.zelkor.json";
  ASSERT_TRUE(write_workflow_file(path, std::string(100000, 'x')).has_value());
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  ASSERT_TRUE(write_workflow_file(path, "short").has_value());
  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(slurp(path), "short");
  // The old file still exists while the temporary one is written, so the two cannot share an inode
  // number.
  EXPECT_NE(before.st_ino, after.st_ino) << "the new content must arrive by rename, not by rewriting in place";
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

// Covers a failure in each stage: creating the parent folder, the final rename, opening for
// reading, and checking the text.
TEST(WorkflowFiles, ErrorsNameThePathAndTheReason) {
  testing::TempDir dir;
  auto blocker = dir.path() / "plain-file";
  std::ofstream(blocker) << "x";
  // The parent to create lies below a regular file, so the write stops at the folder step and the
  // message names that folder, not the workflow.
  auto under_file = write_workflow_file(blocker / "inner" / "w.zelkor.json", "{}");
  ASSERT_FALSE(under_file.has_value());
  EXPECT_TRUE(under_file.error().starts_with("Could not create folder '" + (blocker / "inner").string() + "': "))
      << under_file.error();

  auto folder_target = dir.path() / "folder.zelkor.json";
  fs::create_directory(folder_target);
  // The temporary file is written beside the folder without trouble; it is the rename onto a
  // directory that fails, and the folder must survive it.
  auto onto_folder = write_workflow_file(folder_target, "{}");
  ASSERT_FALSE(onto_folder.has_value());
  EXPECT_TRUE(onto_folder.error().starts_with("Could not write workflow '" + folder_target.string() + "': "));
  EXPECT_TRUE(fs::is_directory(folder_target));

  auto missing = read_workflow_file(dir.path() / "missing.zelkor.json");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "Could not read workflow '" + (dir.path() / "missing.zelkor.json").string() +
                                 "': No such file or directory");

  auto latin1 = dir.path() / "latin1.json";
  // In UTF-8 the byte E9 opens a three-byte sequence, and here nothing follows it.
  std::ofstream(latin1, std::ios::binary) << "caf\xe9";
  auto not_utf8 = read_workflow_file(latin1);
  ASSERT_FALSE(not_utf8.has_value());
  EXPECT_TRUE(not_utf8.error().starts_with("Could not read workflow '" + latin1.string() + "': "));
}

// Gives only the permission bits, masked as the writer masks them, and 0 when the file cannot be
// examined.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Each case writes through demo.zelkor.json and expects the link to remain while the file at the
// end of the chain gets the content. A link loop must end in an error instead of being followed
// forever.
TEST(WorkflowFileWrites, ALinkIsWrittenThroughToTheFileItPointsAt) {
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, std::string>> links;  // link name -> what it points at
    std::string target;                                      // relative to the folder
    bool target_exists;
  };
  const Case cases[] = {
      {"relative link", {{"demo.zelkor.json", "real/demo.zelkor.json"}}, "real/demo.zelkor.json", true},
      {"absolute link", {{"demo.zelkor.json", "@/real/demo.zelkor.json"}}, "real/demo.zelkor.json", true},
      {"chain of two links",
       {{"demo.zelkor.json", "hop.json"}, {"hop.json", "real/demo.zelkor.json"}},
       "real/demo.zelkor.json",
       true},
      {"link to a file not written yet", {{"demo.zelkor.json", "real/new.zelkor.json"}}, "real/new.zelkor.json", false},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    // Must be made here even for the file not written yet: the writer creates the parent folders
    // of the path it is given, not those of a link's target.
    fs::create_directory(dir.path() / "real");
    if (c.target_exists) std::ofstream(dir.path() / c.target) << "old";
    for (const auto& [name, to] : c.links) {
      // "@/" stands for the temporary folder, whose name is known only at run time: "@/real/x"
      // becomes that folder plus "real/x". Other targets stay relative to the link.
      auto pointed = to.starts_with("@") ? (dir.path() / to.substr(2)).string() : to;
      fs::create_symlink(pointed, dir.path() / name);
    }
    auto link = dir.path() / "demo.zelkor.json";
    auto written = write_workflow_file(link, "{\"v\": 2}");
    ASSERT_TRUE(written.has_value()) << c.label << ": " << written.error();
    EXPECT_TRUE(fs::is_symlink(link)) << c.label << ": the link was replaced";
    EXPECT_EQ(slurp(dir.path() / c.target), "{\"v\": 2}") << c.label;
    EXPECT_EQ(read_workflow_file(link).value_or("unreadable"), "{\"v\": 2}") << c.label;
  }

  testing::TempDir dir;
  // The two links point at each other, so the writer gives up after 40 hops with ELOOP, before it
  // makes any temporary file.
  fs::create_symlink("loop-b", dir.path() / "loop-a");
  fs::create_symlink("loop-a", dir.path() / "loop-b");
  auto looped = write_workflow_file(dir.path() / "loop-a", "{}");
  ASSERT_FALSE(looped.has_value());
  EXPECT_EQ(looped.error(),
            "Could not write workflow '" + (dir.path() / "loop-a").string() + "': Too many levels of symbolic links");
}

// Mode 0444 shows that the old file need not be writable: the content goes to a temporary file
// through a descriptor opened before its mode is changed, and the rename needs rights on the
// folder only.
TEST(WorkflowFileWrites, AnExistingFileKeepsItsMode) {
  for (mode_t mode : {0600, 0640, 0755, 0444}) {
    testing::TempDir dir;
    auto path = dir.path() / "private.zelkor.json";
    std::ofstream(path) << "old";
    // Set explicitly, because the mode of a newly created file depends on the process's umask.
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    ASSERT_TRUE(write_workflow_file(path, "new").has_value()) << std::oct << mode;
    EXPECT_EQ(mode_of(path), mode) << std::oct << mode;
    EXPECT_EQ(slurp(path), "new");
  }
  testing::TempDir dir;
  auto fresh = dir.path() / "fresh.zelkor.json";
  // The umask can only be read by setting it, so the next line puts it back at once. A mask of 022
  // leaves 0644 for the new file, and 077 leaves 0600.
  mode_t mask = ::umask(0);
  ::umask(mask);
  ASSERT_TRUE(write_workflow_file(fresh, "{}").has_value());
  EXPECT_EQ(mode_of(fresh), 0644 & ~mask) << "a new file gets the usual mode";
}

// A temporary file goes only if its name starts with this target's prefix and its age has reached
// STALE_TEMPORARY_AGE, 5 minutes. The four files each vary one of these: 30 minutes old, just
// written, another target's name, and a name without the marker.
TEST(WorkflowFileWrites, LeftoversOfAKilledWriteOfTheSameFileAreRemoved) {
  testing::TempDir dir;
  auto aged = [&](const std::string& name, std::chrono::minutes age) {
    auto path = dir.path() / name;
    std::ofstream(path) << "partial";
    // Moves the timestamp back, so the test need not wait for a file to age.
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
    return path;
  };
  auto stale = aged(".demo.zelkor.json" + std::string(TEMPORARY_MARKER) + "1234", 30min);
  auto running = aged(".demo.zelkor.json" + std::string(TEMPORARY_MARKER) + "5678", 0min);
  auto other_target = aged(".other.zelkor.json" + std::string(TEMPORARY_MARKER) + "1234", 30min);
  auto unrelated = aged(".demo.zelkor.json.bak", 30min);
  ASSERT_TRUE(write_workflow_file(dir.path() / "demo.zelkor.json", "{}").has_value());
  EXPECT_FALSE(fs::exists(stale)) << "an old leftover of this file";
  EXPECT_TRUE(fs::exists(running)) << "a recent one may belong to a write still running";
  EXPECT_TRUE(fs::exists(other_target)) << "another file's leftover is that write's business";
  EXPECT_TRUE(fs::exists(unrelated));
}

// Opening a pipe that has no writer would normally block, and /dev/zero never ends, so the reader
// has to decide by file type before it reads. A folder has a reason text of its own.
TEST(WorkflowFileReads, WhatIsNotARegularFileIsRefusedWithoutWaiting) {
  testing::TempDir dir;
  auto fifo = dir.path() / "pipe.zelkor.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    fs::path path;
    std::string reason;
  };
  const Case cases[] = {
      {fifo, "Not a regular file"},
      {"/dev/zero", "Not a regular file"},
      {"/dev/null", "Not a regular file"},
      {dir.path(), "Is a directory"},
  };
  for (const auto& c : cases) {
    // Runs on another thread so that a read that blocks shows as a timeout instead of hanging the
    // test here.
    auto read = std::async(std::launch::async, [&] { return read_workflow_file(c.path); });
    auto status = read.wait_for(2s);
    // A future from std::async waits for its thread when destroyed, so leaving through the failed
    // assertion below would hang on a reader still blocked.
    if (status != std::future_status::ready) {
      // Lets a reader blocked on the pipe go (it then sees the end of the stream), so the test can end.
      int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    }
    ASSERT_EQ(status, std::future_status::ready) << c.path << ": the read waited";
    auto result = read.get();
    ASSERT_FALSE(result.has_value()) << c.path;
    EXPECT_EQ(result.error(), "Could not read workflow '" + c.path.string() + "': " + c.reason);
  }
}

// The limit itself is allowed: 67,108,864 bytes pass and one more is refused from the reported
// size, before any read. The sparse files read as zero bytes, which are valid UTF-8, so the text
// check does not interfere.
TEST(WorkflowFileReads, FilesAboveTheCapAreRefused) {
  testing::TempDir dir;
  auto sized = [&](const std::string& name, std::uint64_t size) {
    auto path = dir.path() / name;
    std::ofstream(path).close();
    fs::resize_file(path, size);  // sparse: no disk space used
    return path;
  };
  auto at_cap = read_workflow_file(sized("at-cap.json", MAX_WORKFLOW_FILE_BYTES));
  ASSERT_TRUE(at_cap.has_value()) << at_cap.error();
  EXPECT_EQ(at_cap->size(), MAX_WORKFLOW_FILE_BYTES);
  auto above = sized("above-cap.json", MAX_WORKFLOW_FILE_BYTES + 1);
  EXPECT_EQ(read_workflow_file(above).error(),
            "Could not read workflow '" + above.string() + "': File is larger than 64 MiB");
  // A regular file that reports no size is read to its end.
  auto status = read_workflow_file("/proc/self/status");
  // Files under /proc report size 0, so this fails if the reader trusts the size and stops early.
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_NE(status->find("Pid:"), std::string::npos);
}

// A file named by the part before the NUL exists on purpose: if the path were cut there, the read
// would succeed and the write would replace that file's content.
TEST(WorkflowFileCommands, APathWithANulCharacterIsRefusedByName) {
  CommandTable table;
  register_commands_commands(table);
  testing::FakeEnv fake;
  auto cut = fake.dir.path() / "cut";
  std::ofstream(cut) << "the file before the NUL";
  // The length 13 counts the NUL and the 12 characters after it; without it the string would end
  // at the NUL and be empty.
  const std::string path = cut.string() + std::string("\0.zelkor.json", 13);
  struct Case {
    const char* command;
    Json args;
  };
  const Case cases[] = {
      {"write_workflow_file", Json{{"path", path}, {"content", "{}"}}},
      {"read_workflow_file", Json{{"path", path}}},
  };
  for (const auto& c : cases) {
    auto result = testing::invoke(table, c.command, c.args, fake.env);
    ASSERT_FALSE(result.has_value()) << c.command;
    EXPECT_EQ(result.error(), "Invalid argument path of command " + std::string(c.command) +
                                  ": the path holds a NUL character, which no file name can.");
  }
  EXPECT_EQ(slurp(cut), "the file before the NUL") << "the path was not cut at the NUL";
}

// Missing content must not pass as empty text, since that would replace a workflow with an empty
// file. A number is refused too, not converted to text.
TEST(WorkflowFileCommands, WriteWithoutContentIsRefusedAndWritesNothing) {
  CommandTable table;
  register_commands_commands(table);
  testing::FakeEnv fake;
  auto path = fake.dir.path() / "never.zelkor.json";
  auto result = testing::invoke(table, "write_workflow_file", Json{{"path", path.string()}}, fake.env);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Command write_workflow_file needs the argument content.");
  EXPECT_FALSE(fs::exists(path));

  auto wrong_kind =
      testing::invoke(table, "write_workflow_file", Json{{"path", path.string()}, {"content", 42}}, fake.env);
  ASSERT_FALSE(wrong_kind.has_value());
  EXPECT_EQ(wrong_kind.error(), "Invalid argument content of command write_workflow_file: expected a string.");
  EXPECT_FALSE(fs::exists(path));

  // The same call with proper content succeeds, which shows that the refusals above came from the
  // content argument and not from the path.
  auto written =
      testing::invoke(table, "write_workflow_file", Json{{"path", path.string()}, {"content", "{}"}}, fake.env);
  ASSERT_TRUE(written.has_value());
  EXPECT_TRUE(written->is_null());
  EXPECT_EQ(slurp(path), "{}");
}

}  // namespace
}  // namespace zelkor::commands
