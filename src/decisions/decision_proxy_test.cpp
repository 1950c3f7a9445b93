/*
 * Runs the decision command against a real HTTP server on the loopback address, so that headers,
 * redirects, time-outs and the size cap pass through the actual client. Each fixture test starts
 * the server with its own handler, which also registers the command for the port obtained, then
 * stores a key in the fake environment and invokes the command by name. Results are compared as
 * the JSON the caller would see. The URL helper and the default endpoint are tested without a
 * server.
 */
#include "decisions/decision_proxy.h"

#include <atomic>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "lib/testing/fakes.h"

namespace zelkor::decisions {
namespace {

using namespace std::chrono_literals;

// A stand-in decision service on 127.0.0.1.
class LocalService {
 public:
  LocalService() {
    m_http.Post("/v1/orvalis", [this](const httplib::Request& req, httplib::Response& res) {
      {
        // The lock covers only the recorded request, which the test thread reads through last().
        // The handler runs outside it, so a slow handler does not block that read.
        std::lock_guard lock(m_mutex);
        m_last = req;
      }
      m_handler(req, res);
    });
  }
  ~LocalService() {
    // Stopping makes the listening call return, without which the join would wait for ever. The
    // joinable check covers a service that was never started.
    m_http.stop();
    if (m_thread.joinable()) m_thread.join();
  }
  void start(std::function<void(const httplib::Request&, httplib::Response&)> handler) {
    // The handler is set before the thread exists, because the route reads it without a lock.
    m_handler = std::move(handler);
    // Binding happens here and not on the thread, so the port is known when start returns. base()
    // is meaningful only after this.
    m_port = m_http.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_http.listen_after_bind(); });
    // Waits up to 200 times 5 ms, one second in all, for the server to run.
    for (int i = 0; i < 200 && !m_http.is_running(); ++i) std::this_thread::sleep_for(5ms);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(m_port); }
  httplib::Request last() {
    std::lock_guard lock(m_mutex);
    return m_last;
  }

 private:
  httplib::Server m_http;
  std::thread m_thread;
  int m_port = 0;
  std::function<void(const httplib::Request&, httplib::Response&)> m_handler;
  std::mutex m_mutex;
  httplib::Request m_last;
};

const std::string KEY = "kst-test-key-1234567890";
const std::string REQUEST = R"({"model":"tovik-latest","questions":[{"id":"q1","type":"yes_no"}],"state":"text"})";

class DecisionEvaluate : public ::testing::Test {
 protected:
  void start(std::function<void(const httplib::Request&, httplib::Response&)> handler,
             std::chrono::milliseconds timeout = 5000ms) {
    m_service.start(std::move(handler));
    // Must follow the start of the service, since the endpoint contains the port chosen there.
    register_decisions_commands(m_table, DecisionEndpoint{m_service.base(), timeout});
  }
  CommandResult evaluate(const std::string& body) {
    return zelkor::testing::invoke(m_table, "decision_evaluate", {{"body", body}}, m_env.env);
  }
  static Json config(const std::string& message) { return Json{{"kind", "config"}, {"message", message}}; }

  LocalService m_service;
  CommandTable m_table;
  zelkor::testing::FakeEnv m_env;
};

// A request object of exactly `size` bytes.
std::string request_of_size(std::size_t size) {
  // Head and tail take 37 and 2 bytes and the filler makes up the rest. A size under 39 would wrap
  // the unsigned subtraction round.
  std::string head = R"({"model":"m","questions":[],"state":")";
  std::string tail = "\"}";
  return head + std::string(size - head.size() - tail.size(), 's') + tail;
}

TEST_F(DecisionEvaluate, ChecksTheBodyAndTheKeyBeforeSending) {
  // Atomic because the handler counts on a server thread while the test reads here.
  std::atomic<int> calls{0};
  start([&](const httplib::Request&, httplib::Response& res) {
    ++calls;
    res.set_content("{}", "application/json");
  });
  const std::string no_key =
      "No Kestrova API key is configured for Orvalis. Add one in Settings \xE2\x86\x92 API keys.";
  struct Case {
    std::string label;
    std::string body;
    std::optional<std::string> key;
    Json expected;
  };
  // Each row fails at one check after passing the earlier ones. The body of exactly 1048576 bytes
  // has no key on purpose: getting the key message proves that the body was accepted.
  std::vector<Case> cases{
      {"one byte over the size limit", request_of_size(MAX_REQUEST_BYTES + 1), KEY,
       config(
           "The Orvalis request is 1048577 bytes, over the 1048576 byte limit. Narrow the input with a state path.")},
      {"exactly the size limit passes to the key check", request_of_size(MAX_REQUEST_BYTES), std::nullopt,
       config(no_key)},
      {"not json", "{model", KEY, config("The Orvalis request is not valid JSON.")},
      {"array", "[]", KEY, config("The Orvalis request must be a JSON object.")},
      {"no model", "{}", KEY, config("The Orvalis request has no \"model\".")},
      {"state before questions", R"({"model":null})", KEY, config("The Orvalis request has no \"state\".")},
      {"no questions", R"({"model":1,"state":{}})", KEY, config("The Orvalis request has no \"questions\".")},
      {"no key", REQUEST, std::nullopt, config(no_key)},
      {"blank key", REQUEST, " \n\t", config(no_key)},
      {"key with an inner newline", REQUEST, "kst-abc\ndef-123456",
       config("The stored Kestrova API key contains invalid characters.")},
      {"key with a delete byte", REQUEST,
       "kst-abc\x7F"
       "def",
       config("The stored Kestrova API key contains invalid characters.")},
  };
  for (const auto& c : cases) {
    // A fresh environment for each row keeps one row's key from reaching a later row that expects
    // none.
    zelkor::testing::FakeEnv env;
    if (c.key) env.secrets.set("kestrova", *c.key);
    auto result = zelkor::testing::invoke(m_table, "decision_evaluate", {{"body", c.body}}, env.env);
    ASSERT_FALSE(result.has_value()) << c.label;
    EXPECT_EQ(result.error(), c.expected) << c.label;
  }
  // A failing read keeps its own text and is not mistaken for a missing key.
  m_env.secrets.fail_with("The keychain is locked.");
  EXPECT_EQ(evaluate(REQUEST).error(), config("The keychain is locked."));
  // Zero calls shows that every case above stopped before the network.
  EXPECT_EQ(calls.load(), 0);
}

TEST_F(DecisionEvaluate, PostsTheBodyWithTheTrimmedKeyAndReturnsAnyStatus) {
  start([](const httplib::Request&, httplib::Response& res) {
    // An error status still has to arrive as a value, not as a failed command.
    res.status = 401;
    res.set_header("X-Request-Id", "r1");
    res.set_header("X-Dup", "a");
    res.set_header("X-Dup", "b");
    res.set_header("X-Latin", "caf\xE9");
    res.set_content(R"({"error":"bad key"})", "application/json");
  });
  // The newline is a control character that the key check would refuse, so this passes only if
  // trimming comes first.
  m_env.secrets.set("kestrova", KEY + "\n");
  auto result = evaluate(REQUEST);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ((*result)["status"], 401);
  EXPECT_EQ((*result)["body"], R"({"error":"bad key"})");
  EXPECT_EQ((*result)["headers"]["x-request-id"], "r1");
  EXPECT_EQ((*result)["headers"]["x-dup"], "a, b");
  // The value holds a byte outside ASCII, so the header is left out altogether.
  EXPECT_FALSE((*result)["headers"].contains("x-latin"));
  auto seen = m_service.last();
  EXPECT_EQ(seen.body, REQUEST);
  EXPECT_EQ(seen.get_header_value("Authorization"), "Bearer " + KEY);
  EXPECT_EQ(seen.get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(seen.get_header_value("Accept"), "application/json");
  // Searching backwards from position 0 can match only at the start, so a result of 0 means
  // "starts with".
  EXPECT_EQ(seen.get_header_value("User-Agent").rfind("ZelkorAgentStudio/1.0 (", 0), 0u);
}

TEST_F(DecisionEvaluate, TheKeyNeverComesBack) {
  // The key as sent, and its Base64 with and without padding.
  start([](const httplib::Request& req, httplib::Response& res) {
    auto auth = req.get_header_value("Authorization");
    res.set_header("X-Echo", auth);
    // The key has 23 bytes, two more than a multiple of three, hence the single padding sign. This
    // literal and the one below must change together with KEY.
    res.set_header("X-Echo-Encoded", "a3N0LXRlc3Qta2V5LTEyMzQ1Njc4OTA=");
    res.set_content("you sent " + auth + ", a3N0LXRlc3Qta2V5LTEyMzQ1Njc4OTA", "text/plain");
  });
  m_env.secrets.set("kestrova", KEY);
  auto result = evaluate(REQUEST);
  ASSERT_TRUE(result.has_value()) << result.error();
  // Only the key is replaced; the word "Bearer" before it stays.
  EXPECT_EQ((*result)["body"], "you sent Bearer [redacted], [redacted]");
  EXPECT_EQ((*result)["headers"]["x-echo"], "Bearer [redacted]");
  EXPECT_EQ((*result)["headers"]["x-echo-encoded"], "[redacted]");
  // Searches the whole result, so fields without a check of their own are covered too.
  EXPECT_EQ(result->dump().find(KEY), std::string::npos);
}

TEST_F(DecisionEvaluate, ALargeAnswerIsCutAtTheLimit) {
  // The two-byte character straddles the cap: its first byte is the last one kept and its second
  // is cut off.
  std::string body = std::string(MAX_RESPONSE_BYTES - 1, 'a') + "\xC3\xA9" + std::string(900'000, 'b');
  start([&](const httplib::Request&, httplib::Response& res) { res.set_content(body, "application/json"); });
  m_env.secrets.set("kestrova", KEY);
  auto result = evaluate(REQUEST);
  ASSERT_TRUE(result.has_value()) << result.error();
  // The lone first byte is replaced by U+FFFD, which takes three bytes. The result is therefore
  // 2097154 bytes long, two more than the cap, because the repair happens after the cut.
  EXPECT_EQ((*result)["body"].get<std::string>(), std::string(MAX_RESPONSE_BYTES - 1, 'a') + "\xEF\xBF\xBD");
}

TEST_F(DecisionEvaluate, ARedirectIsReturnedNotFollowed) {
  // Nothing is expected to listen on port 1, so following the redirect would give a connect error
  // instead of the 302.
  start([](const httplib::Request&, httplib::Response& res) { res.set_redirect("http://127.0.0.1:1/elsewhere"); });
  m_env.secrets.set("kestrova", KEY);
  auto result = evaluate(REQUEST);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ((*result)["status"], 302);
}

TEST_F(DecisionEvaluate, TransportFailuresAreClassified) {
  start(
      [](const httplib::Request&, httplib::Response& res) {
        // Sleeps five times as long as the client's 300 ms, so the client gives up first.
        std::this_thread::sleep_for(1500ms);
        res.set_content("{}", "application/json");
      },
      300ms);
  m_env.secrets.set("kestrova", KEY);
  auto timed_out = evaluate(REQUEST);
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(timed_out.error()["kind"], "timeout");
  // Only the prefix is compared, which leaves the detail after it free to differ.
  EXPECT_EQ(timed_out.error()["message"].get<std::string>().rfind("Request failed (timeout): ", 0), 0u);

  // A command keeps the endpoint it was registered with, so another address needs another table.
  CommandTable closed;
  register_decisions_commands(closed, DecisionEndpoint{"http://127.0.0.1:1", 2000ms});
  auto refused = zelkor::testing::invoke(closed, "decision_evaluate", {{"body", REQUEST}}, m_env.env);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error()["kind"], "connect");
  EXPECT_EQ(refused.error()["message"].get<std::string>().rfind("Request failed (connect): ", 0), 0u);

  // The key is never sent in the clear off this computer.
  CommandTable plain;
  register_decisions_commands(plain, DecisionEndpoint{"http://decisions.example.invalid", 2000ms});
  // The kind is config and not a lookup failure, although the name cannot resolve: the scheme is
  // refused before any lookup.
  EXPECT_EQ(zelkor::testing::invoke(plain, "decision_evaluate", {{"body", REQUEST}}, m_env.env).error(),
            config("The decision service address must use https."));
}

TEST(DecisionEndpointDefault, IsTheVendorsHttpsAddress) {
  EXPECT_EQ(DecisionEndpoint{}.base_url.rfind("https://", 0), 0u);
  EXPECT_EQ(DecisionEndpoint{}.timeout, 30'000ms);
}

TEST(LoopbackBaseUrl, AcceptsOnlyServersOnThisComputer) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"http://127.0.0.1:8123", "http://127.0.0.1:8123"},
      {"http://localhost:8123/", "http://localhost:8123"},
      {"https://127.0.0.2", "https://127.0.0.2"},
      {"http://api.kestrova.com", std::nullopt},
      {"http://127.0.0.1.example.com:80", std::nullopt},
      {"http://127.0.0.1@evil.example.com", std::nullopt},
      {"http://127.0.0.1:80/v1", std::nullopt},
      {"http://127.0.0.1:8a", std::nullopt},
      {"ftp://127.0.0.1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(loopback_base_url(url), expected) << url;
}

}  // namespace
}  // namespace zelkor::decisions
