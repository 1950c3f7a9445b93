/*
 * Drives the streaming command through a command table against a local replay server, and checks
 * which events reach the page and which errors come back. Typically a test scripts an answer for a
 * path, invokes the command, which blocks until the stream ends, and then picks its events out of
 * the fake environment by request id. Events pile up there for the whole test, so ids must differ
 * within it. A refusal before the send shows as a returned error and no event; from the send on,
 * the command itself succeeds and the last event is done or error.
 */
#include "llm/stream_proxy.h"

#include <gtest/gtest.h>

#include <future>

#include "lib/testing/fakes.h"
#include "lib/testing/replay_server.h"
#include "llm/model_commands.h"
#include "llm/stream_text.h"

namespace zelkor::llm {
namespace {

using namespace std::chrono_literals;
using testing::ReplayServer;
using testing::Reply;
using zelkor::testing::FakeEnv;
using zelkor::testing::invoke;

// The redaction test spells out the Base64 form of this value by hand, so the two must be changed
// together.
constexpr std::string_view KEY = "sk-test-9f8e7d6c5b4a";

// Counts keychain reads so tests can tell that none happened.
class CountingSecrets : public SecretReader {
 public:
  std::atomic<int> reads{0};
  // Left unset, a read succeeds but finds no key, which differs from a keychain failure.
  std::optional<std::string> value;
  std::expected<std::optional<std::string>, std::string> read_secret_value(std::string_view) override {
    ++reads;
    return value;
  }
};

// One event without its request id. Equality covers both fields, so an event with no data differs
// from one whose data is an empty string.
struct Event {
  std::string kind;
  std::optional<std::string> data;
  bool operator==(const Event&) const = default;
};

// Keeps the order of arrival and drops the events of other requests. The name check comes before
// the filter, so it covers every event the fake holds.
std::vector<Event> stream_events(const FakeEnv& fake, const std::string& id) {
  std::vector<Event> out;
  for (const auto& event : fake.events.events()) {
    EXPECT_EQ(event.name, "llm-stream-event");
    if (event.payload.value("requestId", "") != id) continue;
    std::optional<std::string> data;
    if (event.payload.contains("data")) data = event.payload["data"].get<std::string>();
    EXPECT_FALSE(event.payload.contains("data") && event.payload["data"].is_null());
    out.push_back({event.payload["kind"].get<std::string>(), data});
  }
  return out;
}

// The full sequence of a stream that ended normally: one event per line, then a single done
// without data. Comparing against it also catches duplicates and anything sent after done.
std::vector<Event> lines_then_done(const std::vector<std::string>& lines) {
  std::vector<Event> out;
  for (const auto& line : lines) out.push_back({"line", line});
  out.push_back({"done", std::nullopt});
  return out;
}

// Gives each test a fresh server, environment and table, with the provider endpoints pointed at
// the server so that keys may be sent to it.
class ProxyTest : public ::testing::Test {
 protected:
  ReplayServer server;
  FakeEnv fake;
  CommandTable table;

  void SetUp() override {
    ModelCommandConfig config;
    // The server stands in for every keyed provider.
    for (auto& [provider, origin] : config.endpoints.stream) {
      // Entries marked loopback keep their rule, which the ollama refusal case depends on.
      if (origin != "loopback") origin = server.origin();
    }
    // Short enough to test in real time, yet longer than the 1.5 s within which the cancel tests
    // expect an end.
    config.stream_idle_timeout_seconds = 2;
    add_model_commands(table, config);
    // Only openai has a stored key here; a test that needs another provider's key must set it.
    fake.secrets.set("openai", std::string(KEY));
  }
  // Runs after every test, so a stream that was refused, failed, timed out or cancelled must have
  // left the registry as well.
  void TearDown() override { EXPECT_EQ(active_stream_count(), 0u); }

  // The default headers hold no placeholder, so a plain request needs no key. Headers passed in
  // replace the default set rather than add to it, Content-Type included.
  Json request(const std::string& id, const std::string& path = "/v1/chat/completions",
               std::map<std::string, std::string> headers = {{"Content-Type", "application/json"}},
               const std::string& provider = "openai") {
    return {{"requestId", id},
            {"provider", provider},
            {"url", server.origin() + path},
            {"headers", headers},
            {"body", R"({"model":"gpt-4o-mini","stream":true})"}};
  }
};

// Each recorded stream, replayed in slices of several sizes, reaches the page line by line, whole and in order.
TEST_F(ProxyTest, RecordedStreamsArriveAsWholeLinesInOrder) {
  const std::vector<std::string> fixtures = {"anthropic-messages-thinking-tool.sse",
                                             "anthropic-messages-text.sse",
                                             "openai-chat-text.sse",
                                             "openai-chat-tool-calls.sse",
                                             "openrouter-chat-reasoning.sse",
                                             "gemini-openai-chat.sse",
                                             "ollama-openai-chat.sse",
                                             "ollama-chat.ndjson"};
  int n = 0;
  for (const auto& name : fixtures) {
    std::string body = testing::read_fixture(name);
    ASSERT_FALSE(body.empty()) << name;
    std::vector<std::string> expected;
    // The expected lines are worked out here without the code under test: split at line feeds,
    // strip carriage returns and spaces from the end, skip what is then empty.
    std::stringstream in(body);
    for (std::string line; std::getline(in, line);) {
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
      if (!line.empty()) expected.push_back(line);
    }
    // Slices of one byte cut through every multi-byte character and every CRLF pair, while the
    // larger sizes can put several lines into one slice.
    for (std::size_t size : {1u, 5u, 64u, 100000u}) {
      std::string path = "/replay/" + std::to_string(n++);
      server.serve(path, Reply{.chunks = testing::slices(body, size)});
      // The slice size is part of the id because the events of earlier rounds are still in the
      // fake.
      std::string id = name + "#" + std::to_string(size);
      auto result = invoke(table, "llm_proxy_stream", request(id, path), fake.env);
      ASSERT_TRUE(result) << result.error();
      // The command's own result carries nothing; the answer travels only in events.
      EXPECT_TRUE(result->is_null());
      EXPECT_EQ(stream_events(fake, id), lines_then_done(expected)) << name << " in slices of " << size;
    }
  }
}

// The line splitter's rules, each body given as its exact chunks.
TEST_F(ProxyTest, LinesAreTrimmedAtTheEndAndBlankOnesSkipped) {
  struct Case {
    std::string label;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  };
  // In the first case, splitting at line feeds gives "data: one\r", "\r" and the tail "data: two";
  // trimming empties the second, so two lines remain. The split character is E2 82 AC, so
  // repairing each chunk by itself would damage it. The literals with the invalid byte are written
  // in two parts because a "b" directly after \xFF would be read as another hex digit. A
  // terminated line keeps its leading spaces, but an unterminated tail loses them.
  const std::vector<Case> cases = {
      {"crlf, empty line, unterminated last line", {"data: one\r\n\r\ndata: two"}, {"data: one", "data: two"}},
      {"spaces only", {"   \n", "x\n"}, {"x"}},
      {"leading spaces kept, trailing removed", {"  a  \n"}, {"  a"}},
      {"three-byte character split across chunks", {"caf\xE2\x82", "\xAC ok\n"}, {"caf\xE2\x82\xAC ok"}},
      {"line split across many chunks", {"da", "ta: ", "hel", "lo\n"}, {"data: hello"}},
      {"invalid byte becomes U+FFFD",
       {"a\xFF"
        "b\n"},
       {"a\xEF\xBF\xBD"
        "b"}},
      {"tail is trimmed at both ends", {"x\n  tail  "}, {"x", "tail"}},
      {"unicode white space at the end", {"word\xC2\xA0\n"}, {"word"}},
      {"empty body", {}, {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string path = "/lines/" + std::to_string(n++);
    server.serve(path, Reply{.chunks = c.chunks, .pause = 5ms});
    ASSERT_TRUE(invoke(table, "llm_proxy_stream", request(c.label, path), fake.env));
    EXPECT_EQ(stream_events(fake, c.label), lines_then_done(c.lines)) << c.label;
  }
}

TEST_F(ProxyTest, KeyGoesIntoUrlAndHeaderValuesButNotTheBody) {
  server.serve("/v1/chat/completions", Reply{.chunks = {"data: ok\n"}});
  // The placeholder stands in the query, inside a header value and twice in another, so replacing
  // just the first occurrence would fail. No Content-Type is passed, which the last check relies
  // on.
  Json args = request("key", "/v1/chat/completions?key={{API_KEY}}",
                      {{"Authorization", "Bearer {{API_KEY}}"}, {"X-Second", "{{API_KEY}}|{{API_KEY}}"}});
  // The body must arrive byte for byte, even where it contains the placeholder text.
  args["body"] = R"({"note":"{{API_KEY}}"})";
  ASSERT_TRUE(invoke(table, "llm_proxy_stream", args, fake.env));
  ASSERT_EQ(server.seen().size(), 1u);
  auto seen = server.seen()[0];
  EXPECT_EQ(seen.path, "/v1/chat/completions?key=" + std::string(KEY));
  EXPECT_EQ(seen.header("Authorization"), "Bearer " + std::string(KEY));
  EXPECT_EQ(seen.header("X-Second"), std::string(KEY) + "|" + std::string(KEY));
  EXPECT_EQ(seen.body, R"({"note":"{{API_KEY}}"})");
  EXPECT_EQ(seen.header("Content-Type"), "");  // the host adds none of its own
}

// A stand-in keeps the provider's own endpoint as the only place its key may go, and takes its requests.
TEST(ProxyStandInTest, RequestsToTheProvidersEndpointReachItsStandInWithTheKey) {
  ReplayServer server;
  FakeEnv fake;
  fake.secrets.set("anthropic", std::string(KEY));
  CommandTable table;
  ModelCommandConfig config;
  config.endpoints.stand_ins = {{"anthropic", server.origin()}};
  add_model_commands(table, config);
  server.serve("/v1/messages", Reply{.chunks = {testing::read_fixture("anthropic-messages-text.sse")}});
  auto args = [](const std::string& id, const std::string& url) {
    return Json{{"requestId", id},
                {"provider", "anthropic"},
                {"url", url},
                {"headers", {{"x-api-key", "{{API_KEY}}"}}},
                {"body", "{}"}};
  };

  ASSERT_TRUE(
      invoke(table, "llm_proxy_stream", args("own", "https://api.anthropic.com/v1/messages?beta=true"), fake.env));
  // The URL named the public endpoint, yet the local server got the request, with path and query
  // intact.
  ASSERT_EQ(server.seen().size(), 1u);
  EXPECT_EQ(server.seen()[0].path, "/v1/messages?beta=true");
  EXPECT_EQ(server.seen()[0].header("x-api-key"), KEY);
  auto events = stream_events(fake, "own");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, "done");
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const Event& e) {
    return e.data && e.data->find(R"("text":"OK")") != std::string::npos;
  }));

  // The stand-in's own address is not the provider's endpoint: the key is not sent there.
  auto direct = invoke(table, "llm_proxy_stream", args("direct", server.origin() + "/v1/messages"), fake.env);
  ASSERT_FALSE(direct);
  EXPECT_TRUE(direct.error().get<std::string>().starts_with("The anthropic API key is only sent to")) << direct.error();
  // Still the one request from before, so the refused call sent nothing.
  EXPECT_EQ(server.seen().size(), 1u);
}

TEST_F(ProxyTest, WithoutPlaceholderTheKeychainIsNotRead) {
  CountingSecrets secrets;  // holds no key at all
  // Only the secret reader is swapped; events still go to the fake, where the helper looks for
  // them.
  CommandEnv env{fake.events, secrets, fake.paths};
  server.serve("/v1/chat/completions", Reply{.chunks = {"data: local\n"}});
  // openai normally uses a key, but what decides is whether the URL or a header holds the
  // placeholder. The one in the body does not count.
  for (const std::string provider : {"ollama", "lmstudio", "openai"}) {
    Json args = request("nokey-" + provider, "/v1/chat/completions", {{"Content-Type", "application/json"}}, provider);
    args["body"] = R"({"placeholder only in the body":"{{API_KEY}}"})";
    ASSERT_TRUE(invoke(table, "llm_proxy_stream", args, env));
    EXPECT_EQ(stream_events(fake, "nokey-" + provider), lines_then_done({"data: local"}));
  }
  EXPECT_EQ(secrets.reads.load(), 0);
}

// Refusals happen before anything is sent and leave no event behind.
TEST_F(ProxyTest, RefusalsBeforeSending) {
  ReplayServer elsewhere;
  struct Case {
    std::string label;
    std::string provider;
    std::string url;
    std::string message_start;
    bool reads_keychain;
  };
  const std::vector<Case> cases = {
      {"unknown provider, case matters", "OpenAI", server.origin() + "/x", "Unknown provider 'OpenAI'.", false},
      {"zelkor-cloud never reaches the host", "zelkor-cloud", server.origin() + "/x",
       "Unknown provider 'zelkor-cloud'.", false},
      {"key to another server", "openai", elsewhere.origin() + "/v1/chat/completions",
       "The openai API key is only sent to openai's own endpoint, not to 'http://127.0.0.1:", false},
      {"placeholder inside the host name", "openai", "http://{{API_KEY}}.127.0.0.1:" + std::to_string(server.port()),
       "The openai API key is only sent to openai's own endpoint", false},
      {"user info trick", "openai", server.origin() + "@" + elsewhere.origin().substr(7) + "/x",
       "The openai API key is only sent to openai's own endpoint", false},
      {"local daemon key stays on this machine", "ollama", "http://192.0.2.10:11434/v1/chat/completions",
       "The ollama API key is only sent to ollama's own endpoint, not to 'http://192.0.2.10:11434'.", false},
      {"no stored key", "anthropic", server.origin() + "/v1/messages",
       "No API key configured for anthropic. Add one in Settings.", true},
  };
  for (const auto& c : cases) {
    // New for each case, so the read count starts at zero.
    CountingSecrets secrets;
    CommandEnv env{fake.events, secrets, fake.paths};
    // Each case carries the placeholder, as the endpoint rule applies only to requests that would
    // send a key.
    Json args = request(c.label, "/", {{"x-api-key", "{{API_KEY}}"}}, c.provider);
    args["url"] = c.url;
    auto result = invoke(table, "llm_proxy_stream", args, env);
    ASSERT_FALSE(result) << c.label;
    EXPECT_TRUE(result.error().get<std::string>().starts_with(c.message_start)) << c.label << ": " << result.error();
    EXPECT_EQ(secrets.reads.load() > 0, c.reads_keychain) << c.label;
    EXPECT_TRUE(stream_events(fake, c.label).empty()) << c.label;
  }
  EXPECT_TRUE(elsewhere.seen().empty());
  EXPECT_TRUE(server.seen().empty());
}

TEST_F(ProxyTest, KeychainFailureRejectsWithItsMessage) {
  fake.secrets.fail_with("Could not read the OS keychain: locked");
  // The provider and URL pass the endpoint check, so the call gets as far as the keychain read and
  // fails there.
  auto result = invoke(table, "llm_proxy_stream", request("locked", "/x", {{"x-api-key", "{{API_KEY}}"}}), fake.env);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Could not read the OS keychain: locked");
}

TEST_F(ProxyTest, FailedStatusGivesOneErrorWithTheFirst300Characters) {
  std::string body;
  for (int i = 0; i < 1000; ++i) body += "\xC3\xA9";  // 1,000 two-byte characters
  server.serve("/v1/chat/completions", Reply{.status = 404, .content_type = "application/json", .chunks = {body}});
  ASSERT_TRUE(invoke(table, "llm_proxy_stream", request("404"), fake.env));
  auto events = stream_events(fake, "404");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, "error");
  // 300 characters of two bytes each make 600 bytes; a limit counted in bytes would stop after 150
  // characters.
  EXPECT_EQ(*events[0].data, "openai request failed (404): " + body.substr(0, 600));
}

TEST_F(ProxyTest, KeyEchoedByTheProviderIsRedacted) {
  // The key as sent, and its Base64 the way a provider may quote a Basic credential back.
  std::string echo = R"({"error":{"message":"Incorrect API key provided: )" + std::string(KEY) +
                     R"x( (c2stdGVzdC05ZjhlN2Q2YzViNGE=)"}})x";
  server.serve("/v1/chat/completions", Reply{.status = 401, .chunks = {echo}});
  // A successful answer is redacted too, not just the text of an error.
  server.serve("/ok", Reply{.chunks = {"data: " + std::string(KEY) + "\n"}});
  ASSERT_TRUE(invoke(table, "llm_proxy_stream",
                     request("401", "/v1/chat/completions", {{"Authorization", "Bearer {{API_KEY}}"}}), fake.env));
  ASSERT_TRUE(
      invoke(table, "llm_proxy_stream", request("echo", "/ok", {{"Authorization", "Bearer {{API_KEY}}"}}), fake.env));
  auto error = stream_events(fake, "401");
  ASSERT_EQ(error.size(), 1u);
  EXPECT_EQ(
      *error[0].data,
      R"x(openai request failed (401): {"error":{"message":"Incorrect API key provided: [redacted] ([redacted])"}})x");
  EXPECT_EQ(stream_events(fake, "echo"), lines_then_done({"data: [redacted]"}));
  // Searches the whole payload of every event, so the key may not show up in any other field
  // either.
  for (const auto& event : fake.events.events()) EXPECT_EQ(event.payload.dump().find(KEY), std::string::npos);
}

TEST_F(ProxyTest, TransportFailuresEndWithOneErrorEvent) {
  // Both chunks are sent before the connection is cut, and the second has no line feed, so the cut
  // falls inside a line.
  server.serve("/cut", Reply{.chunks = {"data: first\n", "data: sec"}, .stall_after = 2, .cut_after_stall = true});
  server.release();  // the cut happens at once

  Json refused = request("refused");
  refused["url"] = "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/v1/chat/completions";
  // The endpoint check only guards keys; a request without one may go to a closed port and fail there.
  ASSERT_TRUE(invoke(table, "llm_proxy_stream", refused, fake.env));
  auto events = stream_events(fake, "refused");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, "error");
  EXPECT_TRUE(events[0].data->starts_with("Request failed: ")) << *events[0].data;

  ASSERT_TRUE(invoke(table, "llm_proxy_stream", request("cut", "/cut"), fake.env));
  events = stream_events(fake, "cut");
  // The unfinished "data: sec" is not delivered: a tail counts as a line only when the answer ends
  // normally.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], (Event{"line", "data: first"}));
  EXPECT_EQ(events[1].kind, "error");
  // The prefix tells the phases apart: "Request failed" before the answer has begun, "Stream
  // interrupted" once it is being read.
  EXPECT_TRUE(events[1].data->starts_with("Stream interrupted: ")) << *events[1].data;

  // A malformed header is found only when the request is sent, so it arrives as an event while the
  // command succeeds. The line break in the next value would otherwise start a header of its own.
  ASSERT_TRUE(invoke(table, "llm_proxy_stream", request("badheader", "/cut", {{"Bad Name", "x"}}), fake.env));
  EXPECT_EQ(stream_events(fake, "badheader"), (std::vector<Event>{{"error", "Request failed: invalid header name"}}));
  ASSERT_TRUE(invoke(table, "llm_proxy_stream", request("badvalue", "/cut", {{"X-A", "a\r\nInjected: 1"}}), fake.env));
  EXPECT_EQ(stream_events(fake, "badvalue"),
            (std::vector<Event>{{"error", "Request failed: invalid value of header 'X-A'"}}));
}

// An answer that never ends its line (a wrong URL serving a large file, say) must not fill the host's memory.
TEST_F(ProxyTest, ALineThatNeverEndsIsCutOff) {
  const std::size_t mib = 1024 * 1024;
  // 32 + 8 = 40 chunks of 1 MiB, well past the limit. The list holds empty strings and make_chunk
  // supplies the content, so the test need not store it all.
  server.serve("/endless", Reply{.chunks = std::vector<std::string>(MAX_LINE_BYTES / mib + 8),
                                 .make_chunk = [mib](std::size_t) { return std::string(mib, 'x'); }});
  // "data: " is 6 bytes, so the line has 6 + MAX_LINE_BYTES - 7 = MAX_LINE_BYTES - 1 bytes and
  // reaches the limit exactly with its line feed.
  server.serve("/long-but-whole", Reply{.chunks = {"data: " + std::string(MAX_LINE_BYTES - 7, 'y') + "\n"}});
  ASSERT_TRUE(invoke(table, "llm_proxy_stream", request("endless", "/endless"), fake.env));
  // The part read so far is dropped, not passed on as a line.
  EXPECT_EQ(stream_events(fake, "endless"),
            (std::vector<Event>{{"error", "Stream interrupted: a line of the answer is longer than 32 MiB"}}));
  ASSERT_TRUE(invoke(table, "llm_proxy_stream", request("whole", "/long-but-whole"), fake.env));
  auto whole = stream_events(fake, "whole");
  ASSERT_EQ(whole.size(), 2u);
  EXPECT_EQ(whole[0].data->size(), MAX_LINE_BYTES - 1);
  EXPECT_EQ(whole[1].kind, "done");
}

TEST_F(ProxyTest, IdleTimeOutsCutOffASilentProvider) {
  ReplayServer slow;
  // One chunk goes out and then nothing, so the time-out strikes while the body is read; the other
  // path delays the head by 4 s, twice the limit.
  slow.serve("/stall", Reply{.chunks = {"data: first\n", "data: never\n"}, .stall_after = 1});
  slow.serve("/slow-head", Reply{.chunks = {"data: late\n"}, .head_delay = 4000ms});
  Json stall = request("stall");
  // This server is not openai's endpoint, which is allowed because the request carries no
  // placeholder.
  stall["url"] = slow.origin() + "/stall";
  ASSERT_TRUE(invoke(table, "llm_proxy_stream", stall, fake.env));
  EXPECT_EQ(stream_events(fake, "stall"),
            (std::vector<Event>{{"line", "data: first"},
                                {"error", "Stream interrupted: no data from the server for 2 seconds"}}));
  Json head = request("head");
  head["url"] = slow.origin() + "/slow-head";
  ASSERT_TRUE(invoke(table, "llm_proxy_stream", head, fake.env));
  EXPECT_EQ(stream_events(fake, "head"),
            (std::vector<Event>{{"error", "Request failed: no data from the server for 2 seconds"}}));
  slow.release();
}

TEST_F(ProxyTest, CancelStopsAStalledStreamAtOnce) {
  server.serve("/v1/chat/completions", Reply{.chunks = {"data: first\n", "data: after cancel\n"}, .stall_after = 1});
  // The command holds its thread until the stream ends, so it needs a thread of its own for the
  // cancel to be sent meanwhile.
  auto running =
      std::async(std::launch::async, [&] { return invoke(table, "llm_proxy_stream", request("c1"), fake.env); });
  // Waiting for the first line makes sure the cancel meets a registered stream that is already in
  // its body.
  ASSERT_TRUE(fake.events.wait_for([](const auto& events) { return !events.empty(); }, 5s));
  EXPECT_EQ(active_stream_count(), 1u);
  ASSERT_TRUE(invoke(table, "cancel_llm_stream", {{"requestId", "c1"}}, fake.env));
  // Well inside the 2 s idle time-out and the server's 10 s stall: only the cancel can end it this soon.
  ASSERT_EQ(running.wait_for(1500ms), std::future_status::ready);
  ASSERT_TRUE(running.get());
  // A cancelled stream ends with done, not with an error, and keeps the lines already delivered.
  EXPECT_EQ(stream_events(fake, "c1"), lines_then_done({"data: first"}));
  server.release();
}

TEST_F(ProxyTest, CancelWhileTheHeadIsAwaited) {
  server.serve("/ok", Reply{.chunks = {"data: first\n", "data: rest\n"}, .head_delay = 600ms, .stall_after = 1});
  server.serve("/fail", Reply{.status = 500, .chunks = {"upstream down"}, .head_delay = 600ms});
  for (const std::string path : {"/ok", "/fail"}) {
    auto running = std::async(std::launch::async,
                              [&] { return invoke(table, "llm_proxy_stream", request(path, path), fake.env); });
    // The request has arrived but its head is held back for 600 ms, so the cancel falls into that
    // gap.
    ASSERT_TRUE(server.wait_for_request());
    ASSERT_TRUE(invoke(table, "cancel_llm_stream", {{"requestId", path}}, fake.env));
    ASSERT_EQ(running.wait_for(1500ms), std::future_status::ready) << path;
    ASSERT_TRUE(running.get());
  }
  auto ok = stream_events(fake, "/ok");
  ASSERT_FALSE(ok.empty());
  EXPECT_EQ(ok.back(), (Event{"done", std::nullopt}));
  EXPECT_LE(ok.size(), 2u);  // at most the chunk already waiting
  // The cancel does not hide a failed status: the error is still reported with its text, and no
  // done follows.
  EXPECT_EQ(stream_events(fake, "/fail"),
            (std::vector<Event>{{"error", "openai request failed (500): upstream down"}}));
  server.release();
}

// A page may cancel just after a stream has ended by itself, so an id that is not in the registry
// gives null and no event.
TEST_F(ProxyTest, CancelOfAnUnknownIdIsNoError) {
  auto result = invoke(table, "cancel_llm_stream", {{"requestId", "never-started"}}, fake.env);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->is_null());
  EXPECT_TRUE(fake.events.events().empty());
}

}  // namespace
}  // namespace zelkor::llm
