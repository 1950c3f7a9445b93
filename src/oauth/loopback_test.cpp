/*
 * Runs the loopback commands over real sockets, with the test in the browser's place. Most of the
 * wait tests share one pattern: start a listener, run the wait on a second thread, send a request
 * line to the port from the redirect URI, then compare the wait's result and the page. Because
 * start already listens, a request that arrives before the wait thread is ready stays queued and
 * is not lost. The remaining tests call the page and query functions directly. Shortened time
 * limits keep the timeout tests brief.
 */
#include "oauth/loopback.h"

#include <future>
#include <regex>

#include <gtest/gtest.h>

#include "lib/testing/fakes.h"
#include "oauth/commands.h"
#include "oauth/test_sockets.h"
#include "oauth/text.h"

namespace zelkor::oauth {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::connect_loopback;
using testing::exchange;

// One sentence serves for an unknown id, a claimed listener and a finished one, so the tests
// compare it whole.
const std::string NOT_FOUND = "OAuth callback listener not found (already used or expired).";

// Also checks the form of the whole URI. The named string is needed because the match keeps
// iterators into it.
std::uint16_t port_of(const Json& started) {
  std::smatch match;
  std::string uri = started["redirectUri"];
  EXPECT_TRUE(std::regex_match(uri, match, std::regex(R"(http://127\.0\.0\.1:(\d+)/callback)"))) << uri;
  return static_cast<std::uint16_t>(std::stoi(match[1]));
}

// A port that was free a moment ago.
std::uint16_t free_port() {
  // The probe closes its socket when it is destroyed on return, so the port can be bound again.
  // Another process could take it in between.
  LoopbackListeners probe;
  auto started = probe.start(std::nullopt);
  return port_of(*started);
}

class OAuthLoopback : public ::testing::Test {
 protected:
  // 3000 ms for the whole wait and 300 ms for one connection's request line, so a silent
  // connection runs out long before the wait does.
  void SetUp() override { register_oauth_commands(m_table, OAuthLimits{{3000ms, 300ms}, {}}); }
  // Ends whatever a test left registered, while the table and the environment still exist.
  void TearDown() override { m_table.run_shutdown_hooks(); }

  CommandResult invoke(std::string_view name, const Json& args) {
    return zelkor::testing::invoke(m_table, name, args, m_env.env);
  }
  // ASSERT works only in functions that return void, so this one expects and hands back a null
  // Json on failure.
  Json start(Json preferred = nullptr) {
    auto started = invoke("oauth_loopback_start", {{"preferredPort", preferred}});
    EXPECT_TRUE(started.has_value());
    return started.value_or(Json());
  }
  // The wait blocks until a request arrives, so it needs its own thread. The id is copied into the
  // lambda. The future's destructor waits for the thread, which therefore cannot outlive the
  // fixture.
  std::future<CommandResult> wait_async(const std::string& id) {
    return std::async(std::launch::async, [this, id] { return invoke("oauth_loopback_wait", {{"listenerId", id}}); });
  }

  CommandTable m_table;
  zelkor::testing::FakeEnv m_env;
};

TEST_F(OAuthLoopback, PrefersTheGivenPortAndFallsBackSilently) {
  auto port = free_port();
  Json first = start(port);
  EXPECT_EQ(first["redirectUri"], "http://127.0.0.1:" + std::to_string(port) + "/callback");
  EXPECT_TRUE(std::regex_match(first["listenerId"].get<std::string>(),
                               std::regex("oauth-" + std::to_string(port) + R"(-\d+)")));
  // The port is still held by the first listener: the second gets another one, without an error.
  Json second = start(port);
  // Shows the fallback: binding the held port fails, and the system's choice takes its place.
  EXPECT_NE(port_of(second), port);
  EXPECT_NE(second["listenerId"], first["listenerId"]);
  // Counter values go up by one per start.
  auto counter = [](const Json& started) {
    auto id = started["listenerId"].get<std::string>();
    return std::stoull(id.substr(id.rfind('-') + 1));
  };
  EXPECT_EQ(counter(second), counter(first) + 1);
}

// Gives an empty string when there is no heading, so a missing page shows up as a plain mismatch.
std::string page_heading(const std::string& answer) {
  std::smatch match;
  return std::regex_search(answer, match, std::regex("<h1>([^<]*)</h1>")) ? match[1].str() : "";
}

struct RequestLineCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  std::string label;
  std::string line;
  Json expected;  // {code, state, error, errorDescription}
  std::string heading;
};

class OAuthRequestLines : public OAuthLoopback, public ::testing::WithParamInterface<RequestLineCase> {};

// The answer is read before the result is fetched; the wait sends the page first and then returns.
TEST_P(OAuthRequestLines, GiveTheParametersAndThePage) {
  const auto& c = GetParam();
  Json started = start();
  auto waiting = wait_async(started["listenerId"]);
  auto answer = exchange(port_of(started), c.line);
  auto result = waiting.get();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, c.expected);
  EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 200 OK");
  EXPECT_EQ(page_heading(answer), c.heading);
}

// Null stands for a parameter that was not in the query, as opposed to an empty string.
Json loopback_result(Json code, Json state, Json error = nullptr, Json description = nullptr) {
  return Json{{"code", code}, {"state", state}, {"error", error}, {"errorDescription", description}};
}

// The cases fix the decoding rules. "+" becomes a blank, a broken escape such as "a%zz" stays as
// it is, and %FF, no valid UTF-8, becomes the replacement character. Names are compared as sent:
// "%63ode" would decode to "code", but it is not decoded, so code is null and the page reports a
// failure.
INSTANTIATE_TEST_SUITE_P(
    RawSocket, OAuthRequestLines,
    ::testing::Values(RequestLineCase{"code_and_state", "GET /callback?code=abc%2Fdef&state=x+y HTTP/1.1",
                                      loopback_result("abc/def", "x y"), "Connected"},
                      RequestLineCase{
                          "authorization_error",
                          "GET /callback?error=access_denied&error_description=User+denied&state=s HTTP/1.1",
                          loopback_result(nullptr, "s", "access_denied", "User denied"), "Authorization failed"},
                      RequestLineCase{"piece_without_equals_is_skipped", "GET /callback?code&state=s HTTP/1.1",
                                      loopback_result(nullptr, "s"), "Authorization failed"},
                      RequestLineCase{"empty_code_still_succeeds", "GET /callback?code=&state=s HTTP/1.1",
                                      loopback_result("", "s"), "Connected"},
                      RequestLineCase{"bad_escapes_stay_literal", "GET /callback?code=a%zz&state=b% HTTP/1.1",
                                      loopback_result("a%zz", "b%"), "Connected"},
                      RequestLineCase{"utf8_and_invalid_bytes", "GET /callback?code=%C3%A9&state=%FF HTTP/1.1",
                                      loopback_result("\xC3\xA9", "\xEF\xBF\xBD"), "Connected"},
                      RequestLineCase{"encoded_name_is_not_decoded", "GET /callback?%63ode=abc HTTP/1.1",
                                      loopback_result(nullptr, nullptr), "Authorization failed"},
                      RequestLineCase{"later_value_replaces_earlier", "GET /callback?code=one&code=two HTTP/1.1",
                                      loopback_result("two", nullptr), "Connected"},
                      RequestLineCase{"no_query", "GET /callback HTTP/1.1", loopback_result(nullptr, nullptr),
                                      "Authorization failed"}),
    [](const auto& info) { return info.param.label; });

// The page is written out here instead of being assembled from the code's own constants, so a
// change to its text or style must be made in both places.
TEST_F(OAuthLoopback, TheSuccessPageIsTheFixedDocument) {
  const std::string page =
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>Connected</title><style>"
      "body{font-family:system-ui,sans-serif;background:#0b0b0f;color:#e5e5ee;display:grid;place-items:center;"
      "height:100vh;margin:0}.card{text-align:center;max-width:28rem;padding:2rem}h1{font-size:1.25rem;margin:0 0 "
      ".5rem}p{opacity:.75;line-height:1.5}</style></head><body><div class=\"card\"><h1>Connected</h1><p>"
      "Authorization complete. You can close this tab and return to Zelkor Agent Studio.</p></div></body></html>";
  EXPECT_EQ(browser_response(true), "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                                        std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
}

// The description decodes to a script element. The result may carry it, but the page is built from
// fixed texts alone.
TEST_F(OAuthLoopback, ThePageShowsNothingOfTheRequest) {
  Json started = start();
  auto waiting = wait_async(started["listenerId"]);
  auto answer = exchange(port_of(started),
                         "GET /callback?error=x&error_description=%3Cscript%3Ealert(1)%3C%2Fscript%3E HTTP/1.1");
  ASSERT_TRUE(waiting.get().has_value());
  EXPECT_EQ(answer.find("<script"), std::string::npos);
  EXPECT_EQ(answer.find("alert"), std::string::npos);
  // The ampersand in the middle becomes "&amp;" once, while those of the other entities are not
  // escaped again.
  EXPECT_EQ(html_escape(R"(<a href="x">'&'</a>)"), "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
}

TEST_F(OAuthLoopback, OtherPathsGetNotFoundAndTheWaitGoesOn) {
  Json started = start();
  auto port = port_of(started);
  auto waiting = wait_async(started["listenerId"]);
  // "/callbackx" shows that the path is compared whole, not by its beginning. "GARBAGE" has no
  // second word and so no target at all.
  for (const auto& line :
       {"GET /favicon.ico HTTP/1.1", "GET /?code=stolen HTTP/1.1", "GET /callbackx?code=1 HTTP/1.1", "GARBAGE"}) {
    auto answer = exchange(port, line);
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 404 Not Found") << line;
  }
  // Still running after four wrong requests: a 404 does not use up the listener.
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
  exchange(port, "GET /callback?code=real HTTP/1.1");
  auto result = waiting.get();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ((*result)["code"], "real");
}

TEST_F(OAuthLoopback, ASilentConnectionIsDroppedAfterTheReadLimit) {
  Json started = start();
  auto port = port_of(started);
  auto waiting = wait_async(started["listenerId"]);
  int silent = connect_loopback(port);  // like a browser's pre-connection: says nothing
  ASSERT_GE(silent, 0);
  // The silent connection came first and is accepted first. This request is queued behind it and
  // gets its answer once the 300 ms have run out, well within the 3000 ms of the wait.
  auto answer = exchange(port, "GET /callback?code=after HTTP/1.1");
  auto result = waiting.get();
  ::close(silent);
  // Placed after the close, because a failing ASSERT returns at once and would leave the socket
  // open.
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ((*result)["code"], "after");
  EXPECT_EQ(page_heading(answer), "Connected");
}

TEST_F(OAuthLoopback, EachListenerServesOneWait) {
  Json started = start();
  std::string id = started["listenerId"];
  auto waiting = wait_async(id);
  // Gives the thread time to claim the listener. Otherwise the call below could become the one
  // wait itself and block.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(invoke("oauth_loopback_wait", {{"listenerId", id}}).error(), NOT_FOUND);
  exchange(port_of(started), "GET /callback?code=1 HTTP/1.1");
  ASSERT_TRUE(waiting.get().has_value());
  // The finished wait has removed its entry, so the id is now as unknown as one that was never
  // given out.
  EXPECT_EQ(invoke("oauth_loopback_wait", {{"listenerId", id}}).error(), NOT_FOUND);
  EXPECT_EQ(invoke("oauth_loopback_wait", {{"listenerId", "oauth-1-999"}}).error(), NOT_FOUND);
  // The port is free again once the wait is over.
  EXPECT_LT(connect_loopback(port_of(started)), 0);
}

TEST_F(OAuthLoopback, TimesOutWithoutARedirect) {
  Json started = start();
  auto began = Clock::now();
  auto result = invoke("oauth_loopback_wait", {{"listenerId", started["listenerId"]}});
  EXPECT_EQ(result.error(), "Timed out waiting for OAuth consent.");
  // A lower bound a little under 3000 ms leaves room for clock differences and still rules out an
  // early end.
  EXPECT_GE(Clock::now() - began, 2900ms);
}

TEST_F(OAuthLoopback, CancelEndsARunningWaitAndFreesThePort) {
  Json started = start(free_port());
  std::string id = started["listenerId"];
  auto waiting = wait_async(id);
  std::this_thread::sleep_for(50ms);
  auto began = Clock::now();
  EXPECT_EQ(invoke("oauth_loopback_cancel", {{"listenerId", id}}).value(), Json(nullptr));
  auto result = waiting.get();
  // Far below the limit of 3000 ms, so the cancel ended the wait and not the timeout.
  EXPECT_LT(Clock::now() - began, 1000ms);
  EXPECT_EQ(result.error(), "The OAuth sign-in was cancelled.");
  // The preferred port can be had again for the next sign-in.
  EXPECT_EQ(port_of(start(port_of(started))), port_of(started));
}

TEST_F(OAuthLoopback, CancelOfAnIdleOrUnknownListener) {
  Json started = start();
  std::string id = started["listenerId"];
  EXPECT_EQ(invoke("oauth_loopback_cancel", {{"listenerId", id}}).value(), Json(nullptr));
  EXPECT_EQ(invoke("oauth_loopback_wait", {{"listenerId", id}}).error(), NOT_FOUND);
  // With no wait running, the map held the last reference, so the cancel itself closed the socket.
  EXPECT_LT(connect_loopback(port_of(started)), 0);
  // An unknown id gives the same null result as a known one, so a cancel may be sent twice.
  EXPECT_EQ(invoke("oauth_loopback_cancel", {{"listenerId", "nobody"}}).value(), Json(nullptr));
}

TEST_F(OAuthLoopback, ShutdownEndsRunningWaits) {
  Json started = start();
  auto waiting = wait_async(started["listenerId"]);
  std::this_thread::sleep_for(50ms);
  // TearDown runs the hooks a second time. That works because shut_down finds an empty map then
  // and has nothing to signal.
  m_table.run_shutdown_hooks();
  // Checked before get(), which would otherwise block until the wait's own timeout and hide a hook
  // that does nothing.
  ASSERT_EQ(waiting.wait_for(1s), std::future_status::ready);
  EXPECT_FALSE(waiting.get().has_value());
}

TEST(OAuthQuery, ParsesOnlyTheRequestTarget) {
  EXPECT_TRUE(parse_query("GET").empty());
  EXPECT_TRUE(parse_query("").empty());
  // Two blanks count as one separator, the empty piece between the ampersands is skipped, and the
  // second "=" belongs to the value.
  EXPECT_EQ(parse_query("GET  /callback?a=1&&b=2=3 HTTP/1.1"),
            (std::map<std::string, std::string>{{"a", "1"}, {"b", "2=3"}}));
}

}  // namespace
}  // namespace zelkor::oauth
