/*
 * Runs run_streamed_command through a command table with real child processes, first with fake npm
 * and npx programs found through PATH, then with the installed ones. In the first fixture a test
 * writes a mode name into the work folder, calls run, and compares the result with the events that
 * the fake environment recorded. Both fixtures change environment variables of the whole test
 * process and put them back in TearDown, after the shutdown hooks have run.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "lib/testing/fakes.h"
#include "process/register.h"

namespace zelkor::process {
namespace {

namespace fs = std::filesystem;
using zelkor::testing::FakeEnv;
using zelkor::testing::invoke;
using Event = zelkor::testing::RecordingEventSink::Event;

// Built from the path of this source file, so the source tree has to be present when the tests
// run.
const fs::path FAKE_BIN = fs::path(__FILE__).parent_path() / "testdata" / "bin";

// Puts the fake npm and npx first on the search path for the whole test.
class StreamedCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    // Copied into a string because the setenv below may invalidate the pointer that getenv
    // returned.
    m_saved_path = path != nullptr ? path : "";
    ::setenv("PATH", (FAKE_BIN.string() + ":" + m_saved_path).c_str(), 1);
    register_process_commands(table);
    work = env.dir.path() / "work";
    fs::create_directories(work);
  }
  void TearDown() override {
    // Ends any child that a failed test left running, before the search path changes back.
    table.run_shutdown_hooks();
    ::setenv("PATH", m_saved_path.c_str(), 1);
  }

  // The temporary stream closes at the end of the statement, so the file is complete before a
  // child starts. Opening it truncates, so a later mode replaces the earlier one.
  void mode(std::string_view name) { std::ofstream(work / "fake-mode") << name; }

  // Blocks until the child has ended. The result is wrapped as "ok" or "error", so one comparison
  // checks both the outcome and its content.
  Json run(std::string program, std::vector<std::string> args, std::optional<std::string> input = std::nullopt,
           std::string request_id = "req-1") {
    Json call{{"requestId", request_id}, {"cwd", work.string()}, {"program", program}, {"args", args}};
    // Without input the key is left out, which differs from an empty string: that still gives the
    // child a pipe, closed at once.
    if (input) call["stdinData"] = *input;
    auto result = invoke(table, "run_streamed_command", call, env.env);
    return result ? Json{{"ok", *result}} : Json{{"error", result.error()}};
  }

  // Picks the lines of one request and one stream, in the order they were recorded. "exit" is a
  // stream name too, so the exit line is read the same way.
  std::vector<std::string> lines(std::string_view stream, std::string_view request_id = "req-1") const {
    std::vector<std::string> found;
    for (const auto& event : env.events.events()) {
      EXPECT_EQ(event.name, "process-output-event");
      if (event.payload["requestId"] == request_id && event.payload["stream"] == stream) {
        found.push_back(event.payload["line"]);
      }
    }
    return found;
  }

  // Reads one argument per line. A missing file yields an empty list, not an error.
  std::vector<std::string> recorded_args() const {
    std::ifstream file(work / "args.txt");
    std::vector<std::string> args;
    for (std::string line; std::getline(file, line);) args.push_back(line);
    return args;
  }

  CommandTable table;
  FakeEnv env;
  fs::path work;

 private:
  std::string m_saved_path;
};

// Builds the value that run returns for a command that started. `exit_code` is null when a signal
// ended the child.
Json ok(bool success, Json exit_code) {
  return Json{{"ok", {{"success", success}, {"exitCode", exit_code}}}};
}

TEST_F(StreamedCommand, AnsiSequencesAreStrippedAndBlankLinesSkipped) {
  mode("ansi");
  EXPECT_EQ(run("npx", {"wrangler", "deploy"}), ok(true, 0));
  // The last line has no line feed and arrives only because the reader flushes its splitter at end
  // of file.
  EXPECT_EQ(lines("stdout"), (std::vector<std::string>{"green", "title after", "lone escape", "no final line feed"}));
  auto all = env.events.events();
  ASSERT_FALSE(all.empty());
  // The exit event comes last because the command joins both reader threads before it emits it.
  EXPECT_EQ(all.back().payload, (Json{{"requestId", "req-1"}, {"stream", "exit"}, {"line", "0"}}));
}

TEST_F(StreamedCommand, InvalidUtf8DoesNotStopTheStream) {
  mode("invalid");
  EXPECT_EQ(run("npx", {"zelkor-aws", "plan"}), ok(true, 0));
  auto errors = lines("stderr");
  ASSERT_EQ(errors.size(), 4003u);
  // Bad bytes are replaced one by one, so two replacement characters stand side by side here, and
  // the lines after them still arrive.
  EXPECT_EQ(errors[1], "bad \xef\xbf\xbd\xef\xbf\xbd bytes");
  EXPECT_EQ(errors.back(), "err-last");
  EXPECT_EQ(lines("stdout"), (std::vector<std::string>{"out-1", "out-2"}));
  EXPECT_EQ(env.events.events().back().payload["stream"], "exit");
}

// A normal exit with code 3 gives success false and the line "3". Death by signal has no code, so
// the result holds null and the line reads "terminated". The second run needs its own request id
// because the sink still holds the events of the first.
TEST_F(StreamedCommand, ExitCodesAndSignals) {
  mode("exit");
  EXPECT_EQ(run("npx", {"zelkor-aws", "doctor"}), ok(false, 3));
  EXPECT_EQ(lines("exit"), std::vector<std::string>{"3"});
  EXPECT_EQ(lines("stderr"), std::vector<std::string>{"failing"});

  mode("kill");
  EXPECT_EQ(run("npx", {"zelkor-aws", "deploy"}, std::nullopt, "req-2"), ok(false, nullptr));
  EXPECT_EQ(lines("stdout", "req-2"), std::vector<std::string>{"about to die"});
  EXPECT_EQ(lines("exit", "req-2"), std::vector<std::string>{"terminated"});
}

TEST_F(StreamedCommand, StandardInputIsDeliveredWhole) {
  mode("echo-stdin");
  std::string input;
  std::vector<std::string> expected;
  // Larger than both pipes together, so a writer that shares the waiting thread would dead-lock.
  for (int i = 0; i < 20000; ++i) {
    // The lines "line-0" to "line-19999" with their line feeds add up to 208,890 bytes, beyond the
    // 131,072 that two Linux pipes hold by default.
    expected.push_back("line-" + std::to_string(i));
    input += expected.back() + "\n";
  }
  EXPECT_EQ(run("npx", {"wrangler", "secret", "put", "API_TOKEN"}, input), ok(true, 0));
  // Comparing the whole list also proves that no line was lost, split or reordered.
  EXPECT_EQ(lines("stdout"), expected);

  // Empty input opens a pipe and closes it unwritten, so the child reads end of file at once; the
  // run after this one passes no pipe at all.
  EXPECT_EQ(run("npx", {"wrangler", "secret", "put", "API_TOKEN"}, "", "req-empty"), ok(true, 0));
  EXPECT_TRUE(lines("stdout", "req-empty").empty());
  EXPECT_EQ(run("npx", {"wrangler", "secret", "put", "API_TOKEN"}, std::nullopt, "req-none"), ok(true, 0));
  EXPECT_EQ(lines("exit", "req-none"), std::vector<std::string>{"0"});
}

TEST_F(StreamedCommand, NpxNeverInstallsAndNpmGetsCi) {
  mode("default");
  EXPECT_EQ(run("npx", {"wrangler", "deploy", "--config", "wrangler.byo.jsonc"}), ok(true, 0));
  // "--no" is put in front by the command, not by the caller. For npm, below, the list passes
  // through unchanged.
  EXPECT_EQ(recorded_args(),
            (std::vector<std::string>{"--no", "wrangler", "deploy", "--config", "wrangler.byo.jsonc"}));
  EXPECT_EQ(run("npm", {"install", "--no-audit", "--no-fund"}, std::nullopt, "req-npm"), ok(true, 0));
  EXPECT_EQ(recorded_args(), (std::vector<std::string>{"install", "--no-audit", "--no-fund"}));
  // CI=true is set for each child the command starts; here the fake npm prints it back.
  EXPECT_EQ(lines("stdout", "req-npm"), (std::vector<std::string>{"CI=true", "added 0 packages"}));
}

// Each case fails in allowed_arguments, before any pipe or process is made, so no mode is set.
// "--help" fails as a workflow id because of its leading "-", "get" because a method must be upper
// case, and "lower_case" because a secret name starts with a capital.
TEST_F(StreamedCommand, RefusalsTable) {
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string error;
  };
  const std::string npx_shape = "These arguments are not allowed for npx.";
  const std::string npm_shape = "These arguments are not allowed for npm.";
  const Case cases[] = {
      {"node", {"-e", "1"}, "Program 'node' is not allowed."},
      {"npx.cmd", {"wrangler", "deploy"}, "Program 'npx.cmd' is not allowed."},
      {"/usr/bin/npx", {"wrangler", "deploy"}, "Program '/usr/bin/npx' is not allowed."},
      {"NPM", {"install", "--no-audit", "--no-fund"}, "Program 'NPM' is not allowed."},
      {"npx", {"-y", "cowsay", "hi"}, npx_shape},
      {"npx", {"wrangler"}, npx_shape},
      {"npx", {"wrangler", "deploy", "--config", "other.json"}, npx_shape},
      {"npx", {"wrangler", "secret", "put", "lower_case"}, npx_shape},
      {"npx", {"wrangler", "secret", "put", "TOKEN", "extra"}, npx_shape},
      {"npx", {"zelkor-aws", "monitor-url", "--help"}, npx_shape},
      {"npx", {"zelkor-aws", "request", "file:///etc/passwd", "GET"}, npx_shape},
      {"npx", {"zelkor-aws", "request", "https://x.example/run", "get"}, npx_shape},
      {"npx", {"zelkor-aws", "destroy"}, npx_shape},
      {"npm", {"install"}, npm_shape},
      {"npm", {"install", "--no-audit", "--no-fund", "left-pad"}, npm_shape},
      {"npm", {"run", "build"}, npm_shape},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.program, c.args), (Json{{"error", c.error}})) << c.program;
  // The fixture's work folder is new for this test, so the file could only come from a child
  // started here.
  EXPECT_FALSE(fs::exists(work / "args.txt")) << "nothing was started";
  EXPECT_TRUE(env.events.events().empty());
}

TEST_F(StreamedCommand, StartFailuresAreSentences) {
  Json call{
      {"requestId", "r"}, {"cwd", (work / "absent").string()}, {"program", "npx"}, {"args", {"zelkor-aws", "plan"}}};
  auto result = invoke(table, "run_streamed_command", call, env.env);
  // The folder is checked before the pipes are made, so this error does not depend on the search
  // path.
  EXPECT_EQ(result, std::unexpected(Json("Folder '" + (work / "absent").string() + "' does not exist.")));

  // Kept as a copy, since the next line replaces the variable that getenv points into.
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", (env.dir.path() / "empty").c_str(), 1);
  // The folder named in PATH is not created here, so the lookup of npx fails and the system's own
  // error text ends the sentence.
  EXPECT_EQ(run("npx", {"zelkor-aws", "plan"}), (Json{{"error", "Could not start npx: No such file or directory"}}));
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_TRUE(env.events.events().empty()) << "no exit event for a child that never ran";
}

// True once the process is gone or only a zombie is left of it.
bool gone(pid_t pid) {
  // Signal 0 delivers nothing and only tests whether the id exists. A zombie still passes, so its
  // state is read below.
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The process name sits in parentheses and may itself contain ")", so the last one counts. In
  // "42 (sh) Z 1" the state letter is two characters behind it. An unreadable file gives false,
  // and the caller tries again.
  auto close = content.rfind(')');
  return close != std::string::npos && content.size() > close + 2 && content[close + 2] == 'Z';
}

TEST_F(StreamedCommand, ChildrenDoNotOutliveTheApp) {
  mode("linger");
  // run returns only after the child has ended, so it needs its own thread while this one triggers
  // the shutdown.
  auto running = std::async(std::launch::async, [&] { return run("npx", {"zelkor-aws", "deploy"}); });
  // The first event shows that the child is running. The pids are read right after it, so the fake
  // has to write that file before it prints.
  ASSERT_TRUE(env.events.wait_for([](const std::vector<Event>& events) { return !events.empty(); }));
  std::vector<pid_t> pids;
  std::ifstream file(work / "pids");
  for (pid_t pid; file >> pid;) pids.push_back(pid);
  ASSERT_EQ(pids.size(), 2u) << "the child and the process it started";

  // Sends SIGTERM to the child's process group, waits up to two seconds, then sends SIGKILL to a
  // group still registered. The 10 seconds below leave room for that.
  table.run_shutdown_hooks();
  ASSERT_EQ(running.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(running.get(), ok(false, nullptr));
  for (pid_t pid : pids) {
    bool ended = false;
    // Up to 100 polls of 50 ms give each process about 5 seconds. The second one is not a child of
    // this test and cannot be waited for directly.
    for (int i = 0; i < 100 && !ended; ++i) {
      ended = gone(pid);
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(ended) << pid;
  }
  mode("default");
  // The registry stays closed after a shutdown, so a command with valid arguments is refused as
  // well.
  EXPECT_EQ(run("npx", {"zelkor-aws", "plan"}), (Json{{"error", "The app is closing."}}));
}

}  // namespace
}  // namespace zelkor::process

namespace zelkor::process {
namespace {

// The real npm and npx, offline, on a workspace whose only dependency is a local package.
class FunctionalRealNpm : public ::testing::Test {
 protected:
  void SetUp() override {
    // After a skip TearDown still runs; m_saved is then empty, so it changes no variable.
    if (::system("command -v npm >/dev/null && command -v npx >/dev/null") != 0) GTEST_SKIP() << "npm is not installed";
    register_process_commands(table);
    work = env.dir.path() / "cloud";
    // npm writes node_modules into the folder it runs in, so it works on a copy and the source
    // tree stays unchanged.
    fs::copy(fs::path(__FILE__).parent_path() / "testdata" / "workspace", work, fs::copy_options::recursive);
    for (const char* name : {"npm_config_offline", "npm_config_cache", "npm_config_update_notifier"}) {
      const char* value = std::getenv(name);
      // An unset variable is saved as nullopt, so that TearDown removes it again instead of
      // leaving it set to an empty string.
      m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    // Nothing may come from the registry, and the user's own npm cache stays untouched.
    ::setenv("npm_config_offline", "true", 1);
    ::setenv("npm_config_cache", (env.dir.path() / "npm-cache").c_str(), 1);
    ::setenv("npm_config_update_notifier", "false", 1);
  }
  void TearDown() override {
    table.run_shutdown_hooks();
    for (const auto& [name, value] : m_saved) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  Json run(std::string request_id, std::string program, std::vector<std::string> args) {
    Json call{{"requestId", request_id}, {"cwd", work.string()}, {"program", program}, {"args", args}};
    auto result = invoke(table, "run_streamed_command", call, env.env);
    return result ? Json{{"ok", *result}} : Json{{"error", result.error()}};
  }
  // Takes the request id first and the stream second, the reverse of the fixture above.
  std::vector<std::string> lines(std::string_view request_id, std::string_view stream) const {
    std::vector<std::string> found;
    for (const auto& event : env.events.events()) {
      if (event.payload["requestId"] == request_id && event.payload["stream"] == stream) {
        found.push_back(event.payload["line"]);
      }
    }
    return found;
  }

  CommandTable table;
  FakeEnv env;
  fs::path work;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// The steps depend on each other: the install creates the wrangler entry in node_modules/.bin, and
// npx, started with "--no", can then run it from there.
TEST_F(FunctionalRealNpm, InstallThenRunTheWorkspaceTool) {
  // If this fails, the lines npm wrote to standard error are printed with the message.
  EXPECT_EQ(run("install", "npm", {"install", "--no-audit", "--no-fund"}), ok(true, 0))
      << Json(lines("install", "stderr"));
  EXPECT_TRUE(fs::exists(work / "node_modules" / ".bin" / "wrangler"));
  EXPECT_EQ(run("deploy", "npx", {"wrangler", "deploy", "--config", "wrangler.byo.jsonc"}), ok(true, 0));
  EXPECT_EQ(lines("deploy", "stdout"), std::vector<std::string>{"local wrangler deploy --config wrangler.byo.jsonc"});
  // A tool the workspace does not have is not fetched.
  auto missing = run("plan", "npx", {"zelkor-aws", "plan"});
  // npx itself does start, so the call yields a result; the absent tool shows up only as success
  // false.
  ASSERT_TRUE(missing.contains("ok")) << missing.dump();
  EXPECT_FALSE(missing["ok"]["success"].get<bool>());
  EXPECT_FALSE(fs::exists(work / "node_modules" / "zelkor-aws"));
}

}  // namespace
}  // namespace zelkor::process
