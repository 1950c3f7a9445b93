/*
 * Drives the MCP commands through a command table against real child processes, each a Python
 * script told by its mode argument how to behave. The script leaves its pid in a file, and the
 * process checks use that pid to see whether a server still runs or has been killed and reaped.
 * Cases that need one command to overtake another go through a Dispatcher with a thread executor,
 * the rest call the command directly. LineChannel is tested alone, and a secret reader that blocks
 * on demand stands in for a slow keychain. The limits are short, so a silent server costs seconds,
 * and upper time bounds show that a failure did not come from a timeout.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/dispatcher.h"
#include "lib/executor.h"
#include "lib/testing/fakes.h"
#include "mcp/commands.h"

namespace zelkor::mcp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Built from the path the compiler saw, so the source tree must still be there when the tests run.
const fs::path FAKE_SERVER = fs::path(__FILE__).parent_path() / "testdata" / "fake_tool_server.py";
// Long enough for python3 to start on a busy machine, short enough that the waiting cases stay quick.
constexpr auto REPLY_LIMIT = 3000ms;
// Twice the reply limit, so the two timeouts can be told apart: a silent server fails after about
// 3 seconds, one that keeps sending unrelated lines only after 6.
constexpr auto DEADLINE = 6000ms;
// A whole MiB on purpose: the session's sentence divides the limit by 1024 * 1024 in integers, so
// 1 MiB reads "1 MiB" as TOO_LONG expects, while half of that would read "0 MiB".
constexpr std::size_t LINE_LIMIT = 1024 * 1024;
const std::string NOT_CONNECTED = "MCP server is not connected. Re-run the workflow.";
const std::string DISCONNECTED = "The tool server was disconnected.";
const std::string CLOSING = "The app is closing: the MCP server was stopped.";
const std::string TOO_LONG = "The tool server wrote a line longer than 1 MiB and was stopped.";

// Whether the child has exited, looked at without reaping it: reaping is the host's job.
bool exited(pid_t pid) {
  // With WNOHANG, waitid also returns 0 when the child is still running and leaves si_pid at 0, so
  // the pid has to be compared. WNOWAIT keeps the exit status for Session::reap, whose sentence
  // would otherwise lose its exit code.
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Reaped: no zombie left and no process under that id.
bool reaped(pid_t pid) {
  siginfo_t info{};
  errno = 0;
  // ECHILD means that the child has been waited for. The signal 0 probe below adds that nothing
  // answers to the pid; a zombie fails both tests, since it can still be waited for and signalled.
  bool no_child = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD;
  errno = 0;
  bool no_process = ::kill(pid, 0) == -1 && errno == ESRCH;
  return no_child && no_process;
}

// Reaped within a second, for a server that the host ends on its own.
bool reaped_soon(pid_t pid) {
  // Up to 50 looks 20 ms apart. The wait matters for a flooding server: Session::end gives the
  // reason before the reader thread has reaped the child, so the failed call can return first.
  for (int tries = 0; tries < 50; ++tries) {
    if (reaped(pid)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

bool running(pid_t pid) {
  // Signal 0 also succeeds for a zombie, so exited() has to rule that out.
  return ::kill(pid, 0) == 0 && !exited(pid);
}

class McpSessionTest : public ::testing::Test {
 protected:
  // McpLimits is filled by position: reply limit, request deadline, line limit. The first two have
  // the same type, so swapping them would still compile.
  void SetUp() override { register_mcp_commands(m_table, McpLimits{REPLY_LIMIT, DEADLINE, LINE_LIMIT}); }
  // Ends servers that a test left connected. Some tests have already run the hooks themselves, so
  // the hooks must bear a second run.
  void TearDown() override { m_table.run_shutdown_hooks(); }

  std::string pid_file(const std::string& server_id) { return (m_env.dir.path() / (server_id + ".pid")).string(); }

  // The server's pid as it wrote it at start (waits briefly, the child may still be starting).
  pid_t pid_of(const std::string& server_id) {
    // Gives up after 100 tries of 20 ms, about two seconds, and returns -1. A file that is missing
    // or still empty fails the extraction and is tried again.
    for (int tries = 0; tries < 100; ++tries) {
      std::ifstream in(pid_file(server_id));
      pid_t pid = 0;
      if (in >> pid && pid > 0) return pid;
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }

  CommandResult connect(const std::string& server_id, const std::string& mode, std::vector<std::string> extra = {},
                        std::vector<std::string> env_keys = {}, Json preset = nullptr,
                        const std::string& command = "python3") {
    // Without this, pid_of could return the pid of an earlier server with the same id. It also
    // lets a test take a missing file as proof that no server started.
    fs::remove(pid_file(server_id));
    // The script takes its mode, then the pid file, then whatever the mode needs, such as the
    // names of the variables it has to report.
    std::vector<std::string> args{FAKE_SERVER.string(), mode, pid_file(server_id)};
    args.insert(args.end(), extra.begin(), extra.end());
    return invoke(
        "mcp_connect",
        {{"serverId", server_id}, {"command", command}, {"args", args}, {"envKeys", env_keys}, {"presetId", preset}});
  }

  CommandResult call(const std::string& server_id, const std::string& name, const std::string& arguments) {
    return invoke("mcp_call", {{"serverId", server_id}, {"name", name}, {"argumentsJson", arguments}});
  }

  CommandResult invoke(std::string_view name, const Json& args) {
    return zelkor::testing::invoke(m_table, name, args, m_env.env);
  }

  CommandTable m_table;
  zelkor::testing::FakeEnv m_env;
};

TEST_F(McpSessionTest, CommandsRunOnTheSerialToolServerWorkerButDisconnectDoesNotWaitItsTurn) {
  // A call holds the ToolServers queue while it waits for its server. Were the disconnect queued
  // there too, it could not run until the call it should interrupt had finished.
  for (auto [name, queue] :
       {std::pair{"mcp_connect", Queue::ToolServers}, std::pair{"mcp_call", Queue::ToolServers},
        std::pair{"mcp_disconnect", Queue::Pool}, std::pair{"get_mcp_bearer", Queue::ToolServers}}) {
    const CommandSpec* spec = m_table.find(name);
    ASSERT_NE(spec, nullptr) << name;
    EXPECT_EQ(spec->queue, queue) << name;
    EXPECT_EQ(spec->execution, Execution::Sync) << name;
  }
}

TEST_F(McpSessionTest, ConnectWritesTheHandshakeAndReturnsTheToolList) {
  auto result = connect("node-1", "answers");
  ASSERT_TRUE(result.has_value()) << result.error();
  // The command returns a JSON string that itself holds JSON text, so the tool list needs a parse
  // of its own.
  Json tools = Json::parse(result->get<std::string>());
  EXPECT_EQ(tools["tools"][0]["name"], "echo");
  // The fake server lists the raw lines it has received, the tools/list request included. The
  // notification carries no id and does not advance the counter, so the two requests get 1 and 2.
  ASSERT_EQ(tools["lines"].size(), 3u);
  EXPECT_EQ(tools["lines"][0],
            R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},"clientInfo":)"
            R"({"name":"zelkor-agent-studio","version":"0.1.0"},"protocolVersion":"2025-03-26"}})");
  EXPECT_EQ(tools["lines"][1], R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  EXPECT_EQ(tools["lines"][2], R"({"id":2,"jsonrpc":"2.0","method":"tools/list","params":{}})");
  // The returned text is compact.
  EXPECT_EQ(result->get<std::string>(), tools.dump());
  EXPECT_TRUE(running(pid_of("node-1")));
}

struct ConnectCase {
  std::string label;
  std::string mode;
  // No value expects a failure with one of the errors; an empty string accepts any tool list. The
  // text "null" is what a tools/list answer without a result turns into, because request() then
  // returns a JSON null.
  std::optional<std::string> result;        // the tool-list text on success
  std::vector<std::string> errors;          // acceptable sentences on failure
  std::chrono::milliseconds at_least{0};    // a failure that has to wait
  std::chrono::milliseconds below{10'000};  // and one that must not
};

class McpConnectCases : public McpSessionTest, public ::testing::WithParamInterface<ConnectCase> {};

TEST_P(McpConnectCases, GivesTheSentenceAndLeavesNoChildBehind) {
  const auto& c = GetParam();
  auto started = Clock::now();
  auto result = connect("node-x", c.mode);
  // Taken before pid_of, whose own polling would otherwise count against the case's time bounds.
  // The start of python3 is included.
  auto took = Clock::now() - started;
  pid_t pid = pid_of("node-x");
  ASSERT_GT(pid, 0);
  if (c.result) {
    ASSERT_TRUE(result.has_value()) << result.error();
    if (!c.result->empty()) {
      EXPECT_EQ(result->get<std::string>(), *c.result);
    }
    EXPECT_TRUE(running(pid));
    // A successful case disconnects here so that the reaped check at the end holds for both
    // branches. It needs no polling: terminate() joins the reader thread, which reaps the server
    // before it returns.
    EXPECT_EQ(invoke("mcp_disconnect", {{"serverId", "node-x"}}).value(), Json(nullptr));
  } else {
    ASSERT_FALSE(result.has_value());
    auto text = result.error().get<std::string>();
    EXPECT_NE(std::find(c.errors.begin(), c.errors.end(), text), c.errors.end()) << text;
    EXPECT_GE(took, c.at_least);
    // A failed connect registers nothing.
    EXPECT_EQ(call("node-x", "echo", "{}").error(), NOT_CONNECTED);
  }
  // For servers that exit or flood the bound is 2500 ms, below the 3000 ms reply limit, so a
  // session that merely timed out would not pass.
  EXPECT_LT(took, c.below);
  EXPECT_TRUE(reaped(pid)) << "pid " << pid;
}

// Also the outcome of a wrongly typed id. matches_id turns down a string or a fraction, so
// request() skips the answer like a log line and keeps waiting until the reply limit passes.
const std::string TIMED_OUT_INIT = "MCP server did not answer 'initialize' in time.";

// An "error" member counts as a failure even when it is null and a result stands beside it; only
// an object with a string message gives its own text. A server that exits at once may be noticed
// while the request is written or while its answer is awaited. Both paths give the exit's
// sentence, because a failed write first waits up to a second for the end reason. For the
// chattering server each pop waits until the earlier of now plus 3 seconds and the deadline, so it
// ends at about 6 seconds.
INSTANTIATE_TEST_SUITE_P(
    FakeServers, McpConnectCases,
    ::testing::Values(
        ConnectCase{"answers", "answers", ""}, ConnectCase{"banner_and_log_line_first", "banner", ""},
        ConnectCase{"banner_with_a_nul_byte", "nul_banner", ""},
        ConnectCase{"string_id_never_matches", "string_id", std::nullopt, {TIMED_OUT_INIT}, REPLY_LIMIT},
        ConnectCase{"fractional_id_never_matches", "float_id", std::nullopt, {TIMED_OUT_INIT}, REPLY_LIMIT},
        ConnectCase{"error_with_message", "error_message", std::nullopt, {"MCP tools/list failed: Method not found"}},
        ConnectCase{
            "error_without_message", "error_no_message", std::nullopt, {"MCP tools/list failed: unknown error"}},
        ConnectCase{"null_error_beside_a_result", "error_null", std::nullopt, {"MCP tools/list failed: unknown error"}},
        ConnectCase{"list_without_result", "no_result", "null"},
        ConnectCase{
            "exits_at_once", "exit", std::nullopt, {"The tool server exited (code 0)."}, 0ms, REPLY_LIMIT - 500ms},
        ConnectCase{"exits_3_on_the_first_request",
                    "exit3",
                    std::nullopt,
                    {"The tool server exited (code 3)."},
                    0ms,
                    REPLY_LIMIT - 500ms},
        // 64 MiB without a line feed: the session ends at the line bound instead of holding it all.
        ConnectCase{"floods_without_a_line_feed", "flood", std::nullopt, {TOO_LONG}, 0ms, REPLY_LIMIT - 500ms},
        ConnectCase{"hangs", "hang", std::nullopt, {TIMED_OUT_INIT}, REPLY_LIMIT, DEADLINE},
        // Unrelated lines keep each wait short of the reply limit; the request's deadline still ends it.
        ConnectCase{"chatters_forever", "chatter", std::nullopt, {TIMED_OUT_INIT}, DEADLINE, DEADLINE + 2000ms}),
    [](const auto& info) { return info.param.label; });

TEST_F(McpSessionTest, SecretsComeFromTheNodeThenThePresetIntoTheEnvironment) {
  // A key names the node or the preset, then the variable. ZK_TOKEN is stored under both and the
  // node's value must win; ZK_ORG exists only under the preset and is taken from there.
  m_env.secrets.set("mcp:node-1:ZK_TOKEN", "node-token");
  m_env.secrets.set("mcp:preset:github:ZK_TOKEN", "preset-token");
  m_env.secrets.set("mcp:preset:github:ZK_ORG", "preset-org");
  auto result = connect("node-1", "env", {"ZK_TOKEN", "ZK_ORG"}, {"ZK_TOKEN", "ZK_ORG"}, "github");
  ASSERT_TRUE(result.has_value()) << result.error();
  Json seen = Json::parse(result->get<std::string>());
  EXPECT_EQ(seen["env"]["ZK_TOKEN"], "node-token");
  EXPECT_EQ(seen["env"]["ZK_ORG"], "preset-org");
}

TEST_F(McpSessionTest, MissingSecretsAreReportedBeforeTheCommandIsLookedAt) {
  const std::string missing =
      "Missing secret 'ZK_ORG' for MCP node 'node-1'. Configure it in Settings > Integrations (application default) "
      "or override it in the node's properties.";
  // Stored under the github preset only, so a connect with no preset or with gitlab must not find
  // it.
  m_env.secrets.set("mcp:preset:github:ZK_ORG", "preset-org");
  struct Case {
    std::string label;
    Json preset;
    std::string command;
    std::string expected;
  };
  std::vector<Case> cases{
      {"preset value without preset id", nullptr, "python3", missing},
      {"missing secret before blank command", nullptr, "  ", missing},
      {"preset of another name", "gitlab", "python3", missing},
      {"blank command with the secret present", "github", " \t", "No MCP command configured."},
      {"blank of non-ASCII white space", "github", "\xE3\x80\x80\xC2\xA0", "No MCP command configured."},
      {"leading blank is not trimmed", "github", " python3",
       "Could not start MCP server ' python3': No such file or directory"},
  };
  // The order of checks shows in the errors: a blank command with a missing secret reports the
  // secret. A command with a leading space is not blank, so it is spawned exactly as given and the
  // system finds no such program. Each connect() removes the pid file first, so a file found after
  // the loop would come from a server started here.
  for (const auto& c : cases) {
    auto result = connect("node-1", "answers", {}, {"ZK_ORG"}, c.preset, c.command);
    ASSERT_FALSE(result.has_value()) << c.label;
    EXPECT_EQ(result.error(), c.expected) << c.label;
  }
  // No process was started for any of them.
  EXPECT_FALSE(fs::exists(pid_file("node-1")));
}

TEST_F(McpSessionTest, KeychainFailureCountsAsNothingStored) {
  m_env.secrets.fail_with("The keychain is locked.");
  auto result = connect("node-1", "answers", {}, {"ZK_TOKEN"}, "github");
  ASSERT_FALSE(result.has_value());
  // rfind with position 0 can match only at the start, so this checks the beginning of the
  // sentence and leaves the rest open.
  EXPECT_EQ(result.error().get<std::string>().rfind("Missing secret 'ZK_TOKEN' for MCP node 'node-1'.", 0), 0u);
  EXPECT_EQ(invoke("get_mcp_bearer", {{"serverId", "node-1"}, {"authKey", "token"}, {"presetId", "github"}}).value(),
            Json(nullptr));
}

TEST_F(McpSessionTest, CallSendsTheParsedArgumentsAndReturnsTheResult) {
  ASSERT_TRUE(connect("node-1", "answers").has_value());
  struct Case {
    std::string arguments;
    Json expected;
  };
  const std::string too_deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
  // The limit of 128 levels applies to the server's answer too. There the message, its result and
  // its params wrap these 100 arrays, which makes 103 levels and still fits. The million brackets
  // above are refused at the 129th, before the JSON parser sees them.
  const std::string deep_enough = std::string(100, '[') + std::string(100, ']');
  // Text that cannot be parsed is sent as an empty object and the call still succeeds; arrays and
  // plain strings go through unchanged.
  for (const auto& c : std::vector<Case>{{R"({"text":"hi"})", {{"text", "hi"}}},
                                         {"not json", Json::object()},
                                         // Nesting past any sane depth is refused like text that is not JSON.
                                         {too_deep, Json::object()},
                                         {deep_enough, Json::parse(deep_enough)},
                                         {"[1,2]", Json::array({1, 2})},
                                         {"\"plain\"", "plain"}}) {
    auto result = call("node-1", "echo", c.arguments);
    ASSERT_TRUE(result.has_value()) << result.error();
    Json answer = Json::parse(result->get<std::string>());
    EXPECT_EQ(answer["params"]["arguments"], c.expected) << c.arguments.substr(0, 40);
    EXPECT_EQ(answer["params"]["name"], "echo");
  }
  // Ids go on counting within the session: initialize 1, tools/list 2, then the calls.
  auto result = call("node-1", "echo", "{}");
  // The six calls of the loop used ids 3 to 8, so this one is 9 and the next is 10. Adding a case
  // above shifts both numbers. The server returns the request it received as a string in "line",
  // hence the inner parse.
  EXPECT_EQ(Json::parse(Json::parse(result->get<std::string>())["line"].get<std::string>())["id"], 9);
  // Members go out and come back in name order at every depth, whatever order the page or the server used.
  auto sorted = call("node-1", "echo", R"({"zeta":1,"alpha":{"b":2,"a":1}})");
  ASSERT_TRUE(sorted.has_value()) << sorted.error();
  const auto text = sorted->get<std::string>();
  EXPECT_EQ(Json::parse(text)["line"],
            R"({"id":10,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"alpha":{"a":1,"b":2},"zeta":1},)"
            R"("name":"echo"}})");
  EXPECT_TRUE(text.starts_with(R"({"content":[{"text":"ok","type":"text"}],"line":)")) << text;
  EXPECT_EQ(call("node-1", "fail", "{}").error(), "MCP tools/call failed: tool exploded");
  EXPECT_EQ(call("node-2", "echo", "{}").error(), NOT_CONNECTED);
}

// A server that echoes its environment hands a keychain value back only as "[redacted]"; one under 8 bytes stays.
TEST_F(McpSessionTest, ACallHandsNoKeychainValueOfItsSessionBack) {
  m_env.secrets.set("mcp:node-1:ZK_TOKEN", "tok-secret-123");
  m_env.secrets.set("mcp:node-1:ZK_SHORT", "short");
  // The names are passed twice: as arguments, so the server knows which variables to echo, and as
  // env keys, so the host fills them from the keychain.
  ASSERT_TRUE(connect("node-1", "answers", {"ZK_TOKEN", "ZK_SHORT"}, {"ZK_TOKEN", "ZK_SHORT"}).has_value());
  auto shown = call("node-1", "env", "{}");
  ASSERT_TRUE(shown.has_value()) << shown.error();
  EXPECT_EQ(Json::parse(shown->get<std::string>())["content"][0]["text"], "ZK_TOKEN=[redacted] ZK_SHORT=short");
  // Error messages from the server are redacted as well, not only results.
  EXPECT_EQ(call("node-1", "fail_env", "{}").error(), "MCP tools/call failed: bad [redacted]");
}

// The server ends the session itself: the call fails at once with what happened, and the host reaps the server
// without waiting for a disconnect. Later calls give the same sentence until the next connect.
TEST_F(McpSessionTest, ACallFailsAtOnceWithTheWayTheServerEnded) {
  struct Case {
    std::string mode;
    std::string error;
  };
  // The flooding server is killed by the host, yet the expected sentence is the line limit's and
  // not "signal 9". Session::end closes the channel with its reason before the reader reaps the
  // child, and the first reason given stays.
  for (const auto& c : std::vector<Case>{{"exit_after_list", "The tool server exited (code 0)."},
                                         {"exit3_on_call", "The tool server exited (code 3)."},
                                         {"kill_on_call", "The tool server exited (signal 9)."},
                                         {"flood_on_call", TOO_LONG}}) {
    ASSERT_TRUE(connect("node-1", c.mode).has_value()) << c.mode;
    pid_t pid = pid_of("node-1");
    // The first attempt may catch the server while it is ending. The second finds the end reason
    // at the top of request() and fails without writing anything, which also shows that the ended
    // session is still registered.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto started = Clock::now();
      auto result = call("node-1", "echo", "{}");
      ASSERT_FALSE(result.has_value()) << c.mode;
      EXPECT_EQ(result.error(), c.error) << c.mode << " attempt " << attempt;
      EXPECT_LT(Clock::now() - started, REPLY_LIMIT - 1000ms) << c.mode;
    }
    EXPECT_TRUE(reaped_soon(pid)) << c.mode << " pid " << pid;
    EXPECT_EQ(invoke("mcp_disconnect", {{"serverId", "node-1"}}).value(), Json(nullptr));
  }
}

// A server that never answers holds the serial worker with its call or its handshake. A disconnect, or the app's
// exit, still reaches it at once through the real dispatcher: the server is killed and the waiting command fails.
struct ReachCase {
  std::string label;
  std::string waiting;  // "call" or "connect"
  std::string ender;    // "disconnect" or "exit"
  std::string error;
};

// GoogleTest finds this by argument-dependent lookup and prints the label where it would otherwise
// dump the bytes of the struct.
void PrintTo(const ReachCase& c, std::ostream* out) {
  *out << c.label;
}

class McpReachCases : public McpSessionTest, public ::testing::WithParamInterface<ReachCase> {};

TEST_P(McpReachCases, TheWaitingCommandFailsAndTheServerIsGone) {
  const auto& c = GetParam();
  ThreadExecutor executor;
  Dispatcher dispatcher(m_table, executor, m_env.env);
  auto dispatch = [&](std::string_view name, const Json& args) {
    // Shared, because the callback may run on another thread after this lambda has returned; its
    // copy of the pointer keeps the promise alive until the result is set.
    auto answer = std::make_shared<std::promise<CommandResult>>();
    auto future = answer->get_future();
    EXPECT_TRUE(dispatcher.dispatch(name, args, [answer](CommandResult result) { answer->set_value(result); }));
    return future;
  };
  std::future<CommandResult> waiting;
  if (c.waiting == "call") {
    ASSERT_TRUE(connect("node-1", "hang_call").has_value());
    waiting = dispatch("mcp_call", {{"serverId", "node-1"}, {"name", "echo"}, {"argumentsJson", "{}"}});
  } else {
    // The connect() helper would block this thread until the handshake ended, so the command is
    // dispatched with the same arguments built by hand, and the old pid file has to be removed
    // here.
    fs::remove(pid_file("node-1"));
    waiting = dispatch("mcp_connect", {{"serverId", "node-1"},
                                       {"command", "python3"},
                                       {"args", {FAKE_SERVER.string(), "hang", pid_file("node-1")}},
                                       {"envKeys", Json::array()},
                                       {"presetId", nullptr}});
  }
  pid_t pid = pid_of("node-1");
  ASSERT_GT(pid, 0);
  std::this_thread::sleep_for(200ms);  // the host now waits for the server's answer
  // Shows that the command is really stuck; one that had already failed would make the rest of the
  // test meaningless.
  ASSERT_EQ(waiting.wait_for(0ms), std::future_status::timeout);

  auto started = Clock::now();
  if (c.ender == "disconnect") {
    auto answer = dispatch("mcp_disconnect", {{"serverId", "node-1"}});
    ASSERT_EQ(answer.wait_for(1s), std::future_status::ready) << "the disconnect waited for the call";
    EXPECT_EQ(answer.get().value(), Json(nullptr));
  } else {
    m_table.run_shutdown_hooks();
  }
  // terminate() closes the channel with its reason, which wakes the pop inside request(). The
  // bounds here stay under the 3 second reply limit, so the command cannot have ended by its own
  // timeout.
  ASSERT_EQ(waiting.wait_for(1s), std::future_status::ready);
  EXPECT_LT(Clock::now() - started, 1500ms);
  auto result = waiting.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), c.error);
  EXPECT_TRUE(reaped(pid)) << "pid " << pid;
  executor.drain();
}

// An app exit during the handshake is covered by AppExitEndsAServerThatIsStillStarting, which does
// without the dispatcher.
INSTANTIATE_TEST_SUITE_P(HungServers, McpReachCases,
                         ::testing::Values(ReachCase{"disconnect_during_a_call", "call", "disconnect", DISCONNECTED},
                                           ReachCase{"disconnect_during_the_handshake", "connect", "disconnect",
                                                     DISCONNECTED},
                                           ReachCase{"app_exit_during_a_call", "call", "exit", CLOSING}),
                         [](const auto& info) { return info.param.label; });

TEST(LineChannel, HoldsAtMostItsBytesButAlwaysTakesALineIntoAnEmptyChannel) {
  LineChannel channel(100);
  // Longer than the whole bound, but the channel is empty: refusing it would stall the reader for good.
  ASSERT_TRUE(channel.push(std::string(150, 'a')));
  // launch::async is needed: a deferred task would never start on its own, and wait_for would
  // report deferred instead of timeout. The push waits because 150 + 60 is over 100 and the
  // channel is not empty; the pop below empties it and lets the line in.
  auto second = std::async(std::launch::async, [&] { return channel.push(std::string(60, 'b')); });
  EXPECT_EQ(second.wait_for(200ms), std::future_status::timeout) << "taken past the byte bound";
  EXPECT_EQ(channel.pop(Clock::now() + 1s)->size(), 150u);
  ASSERT_EQ(second.wait_for(1s), std::future_status::ready);
  EXPECT_TRUE(second.get());
  ASSERT_TRUE(channel.push(std::string(40, 'c')));  // 60 + 40 fits
  // The channel now holds exactly its 100 bytes, so one more has to wait. Closing wakes the push,
  // which returns false and drops its line.
  auto fourth = std::async(std::launch::async, [&] { return channel.push("d"); });
  EXPECT_EQ(fourth.wait_for(200ms), std::future_status::timeout);
  channel.close("ended");
  ASSERT_EQ(fourth.wait_for(1s), std::future_status::ready);
  EXPECT_FALSE(fourth.get());
  // The first reason stays; the lines already held are still handed out.
  channel.close("later");
  EXPECT_EQ(channel.end_reason(), "ended");
  // A closed channel does not make pop wait, so a time that has already passed is enough. The 60
  // and 40 byte lines come out in order, then nothing.
  EXPECT_EQ(channel.pop(Clock::now())->size(), 60u);
  EXPECT_EQ(channel.pop(Clock::now())->size(), 40u);
  EXPECT_FALSE(channel.pop(Clock::now()).has_value());
}

TEST_F(McpSessionTest, ReconnectEndsTheFirstServerAndRestartsTheIds) {
  ASSERT_TRUE(connect("node-1", "answers").has_value());
  pid_t first = pid_of("node-1");
  auto again = connect("node-1", "answers");
  ASSERT_TRUE(again.has_value()) << again.error();
  // Connecting again under the same id must have killed and reaped the old server by the time the
  // command returns, so there is no polling.
  EXPECT_TRUE(reaped(first));
  pid_t second = pid_of("node-1");
  EXPECT_NE(first, second);
  EXPECT_TRUE(running(second));
  Json tools = Json::parse(again->get<std::string>());
  // The id counter belongs to the Session, so the new connection starts at 1 again.
  EXPECT_EQ(Json::parse(tools["lines"][0].get<std::string>())["id"], 1);
}

TEST_F(McpSessionTest, DisconnectAndShutdownKillAndReap) {
  // Disconnecting an id that was never connected is no error and gives null.
  EXPECT_EQ(invoke("mcp_disconnect", {{"serverId", "nobody"}}).value(), Json(nullptr));
  ASSERT_TRUE(connect("node-1", "answers").has_value());
  ASSERT_TRUE(connect("node-3", "answers").has_value());
  pid_t one = pid_of("node-1");
  pid_t three = pid_of("node-3");
  ASSERT_TRUE(invoke("mcp_disconnect", {{"serverId", "node-1"}}).has_value());
  EXPECT_TRUE(reaped(one));
  EXPECT_EQ(call("node-1", "echo", "{}").error(), NOT_CONNECTED);
  // Each server has its own process group, so killing one leaves the others alone.
  EXPECT_TRUE(running(three));
  m_table.run_shutdown_hooks();
  EXPECT_TRUE(reaped(three));
}

TEST_F(McpSessionTest, AppExitEndsAServerThatIsStillStarting) {
  // The handshake is still waiting (the server never answers) when the app quits.
  auto connecting = std::async(std::launch::async, [this] { return connect("node-1", "hang"); });
  pid_t pid = pid_of("node-1");
  ASSERT_GT(pid, 0);
  std::this_thread::sleep_for(100ms);  // the host is now waiting for the initialize answer
  auto quit = Clock::now();
  m_table.run_shutdown_hooks();
  // Two seconds, below the 3 second reply limit: the handshake has to fail because of the exit and
  // not because the server stayed silent.
  ASSERT_EQ(connecting.wait_for(REPLY_LIMIT - 1000ms), std::future_status::ready);
  EXPECT_LT(Clock::now() - quit, REPLY_LIMIT - 1000ms);
  auto connected = connecting.get();
  ASSERT_FALSE(connected.has_value());
  EXPECT_EQ(connected.error(), CLOSING);
  EXPECT_TRUE(reaped(pid)) << "pid " << pid;
  EXPECT_EQ(call("node-1", "echo", "{}").error(), NOT_CONNECTED);
  // A connect that the serial worker still runs after the exit starts nothing that outlives the app.
  auto late = connect("node-2", "answers");
  EXPECT_FALSE(late.has_value());
  // Both outcomes are allowed. If the child was killed before it wrote its pid, or never started,
  // pid_of gives -1 after its two seconds; if it did write one, it must be gone by now.
  pid_t late_pid = pid_of("node-2");
  if (late_pid > 0) {
    EXPECT_TRUE(reaped(late_pid)) << "pid " << late_pid;
  }
}

TEST_F(McpSessionTest, AServerInheritsNoOtherServersPipes) {
  ASSERT_TRUE(connect("node-1", "answers").has_value());
  pid_t first = pid_of("node-1");
  std::vector<std::string> first_pipes;
  // Under /proc each pipe descriptor is a link that names the pipe itself, whatever number it has
  // and whichever process holds it. A link of the first server among those the second reports
  // would mean that one of its pipe ends was inherited, which close-on-exec in Session::start
  // prevents.
  for (int fd : {0, 1})
    first_pipes.push_back(fs::read_symlink("/proc/" + std::to_string(first) + "/fd/" + std::to_string(fd)));
  auto second = connect("node-2", "fds");
  ASSERT_TRUE(second.has_value()) << second.error();
  Json pipes = Json::parse(second->get<std::string>())["pipes"];
  for (const auto& link : first_pipes) {
    EXPECT_EQ(std::find(pipes.begin(), pipes.end(), Json(link)), pipes.end()) << link;
  }
}

TEST_F(McpSessionTest, BearerComesFromTheNodeThenThePreset) {
  m_env.secrets.set("mcp:node-1:token", "node-value");
  m_env.secrets.set("mcp:preset:github:token", "preset-value");
  m_env.secrets.set("mcp:preset:github:other", "preset-other");
  struct Case {
    std::string server;
    std::string key;
    Json preset;
    Json expected;
  };
  // The node's own value comes first, then the preset's. When neither exists the command succeeds
  // with null, so a missing bearer is not an error.
  for (const auto& c : std::vector<Case>{{"node-1", "token", "github", "node-value"},
                                         {"node-1", "other", "github", "preset-other"},
                                         {"node-1", "other", nullptr, nullptr},
                                         {"node-2", "token", nullptr, nullptr},
                                         {"node-2", "token", "github", "preset-value"},
                                         {"node-2", "token", "gitlab", nullptr}}) {
    auto result = invoke("get_mcp_bearer", {{"serverId", c.server}, {"authKey", c.key}, {"presetId", c.preset}});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, c.expected) << c.server << " " << c.key;
  }
}

// A keychain whose every read waits until the test lets it go, like one behind an unanswered unlock prompt.
class HeldSecrets : public SecretReader {
 public:
  std::expected<std::optional<std::string>, std::string> read_secret_value(std::string_view) override {
    std::unique_lock lock(m_mutex);
    // Counted under the lock before the wait, so a test can tell that a read has arrived. The
    // count never goes down, and once released, later reads return at once.
    ++m_waiting;
    m_released.wait(lock, [this] { return m_let_go; });
    return std::optional<std::string>{"held-value"};
  }
  void let_go() {
    {
      // The flag changes under the mutex, so a reader cannot check it, miss the notification and
      // then sleep for good.
      std::lock_guard lock(m_mutex);
      m_let_go = true;
    }
    m_released.notify_all();
  }
  bool wait_for_reads(int count) {
    std::unique_lock lock(m_mutex);
    for (int tries = 0; tries < 500 && m_waiting < count; ++tries) {
      // The lock is given up while sleeping, since a read needs it to count itself. The loop ends
      // after 500 rounds of 10 ms, about five seconds.
      lock.unlock();
      std::this_thread::sleep_for(10ms);
      lock.lock();
    }
    return m_waiting >= count;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_released;
  int m_waiting = 0;
  bool m_let_go = false;
};

TEST(McpKeychainWaits, ToolServerCommandsDoNotQueueBehindAKeychainRead) {
  CommandTable table;
  register_mcp_commands(table, McpLimits{REPLY_LIMIT, DEADLINE});
  HeldSecrets secrets;
  zelkor::testing::FakeEnv fake;
  CommandEnv env{fake.events, secrets, fake.paths};
  ThreadExecutor executor;
  Dispatcher dispatcher(table, executor, env);
  auto dispatch = [&](std::string_view name, const Json& args) {
    auto answer = std::make_shared<std::promise<CommandResult>>();
    dispatcher.dispatch(name, args, [answer](CommandResult result) { answer->set_value(std::move(result)); });
    return answer->get_future();
  };
  // A failed ASSERT returns from the test with reads still blocked. Declared after the executor
  // and the dispatcher, this guard is destroyed before them and frees those threads first.
  struct LetGo {
    HeldSecrets& secrets;
    ~LetGo() { secrets.let_go(); }
  } let_go{secrets};

  // The command is blank, so once the secret has been read the connect fails without starting a
  // server.
  auto connecting = dispatch("mcp_connect", {{"serverId", "node-1"},
                                             {"command", " "},
                                             {"args", Json::array()},
                                             {"envKeys", {"ZK_TOKEN"}},
                                             {"presetId", nullptr}});
  auto bearer = dispatch("get_mcp_bearer", {{"serverId", "node-1"}, {"authKey", "token"}, {"presetId", nullptr}});
  // The connect asks for one secret and blocks on its first read, so a count of two needs the
  // bearer's read as well: both are inside the keychain at the same time.
  ASSERT_TRUE(secrets.wait_for_reads(2));
  // Far below any keychain wait, with room for a loaded machine.
  auto call = dispatch("mcp_call", {{"serverId", "node-9"}, {"name", "echo"}, {"argumentsJson", "{}"}});
  ASSERT_EQ(call.wait_for(2s), std::future_status::ready) << "mcp_call waited behind a keychain read";
  // The id was never connected, so this sentence shows that the command itself ran while both
  // reads were still held.
  EXPECT_EQ(call.get().error(), NOT_CONNECTED);
  auto disconnect = dispatch("mcp_disconnect", {{"serverId", "node-9"}});
  ASSERT_EQ(disconnect.wait_for(2s), std::future_status::ready);

  secrets.let_go();
  ASSERT_EQ(connecting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(connecting.get().error(), "No MCP command configured.") << "the secret was read, then the command";
  ASSERT_EQ(bearer.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(bearer.get().value(), "held-value");
  executor.drain();
  table.run_shutdown_hooks();
}

}  // namespace
}  // namespace zelkor::mcp
