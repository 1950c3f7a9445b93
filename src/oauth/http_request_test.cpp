/*
 * Drives the http_request command through a command table against servers on this computer, and
 * checks both what goes out and what comes back. A ScriptedServer plays back raw replies and keeps
 * the request text, which suits tests of exact bytes, delays and bodies. A RecordingServer answers
 * through handlers and keeps parsed requests, which suits redirects between two origins. A
 * successful call gives the status, body and headers of the final response, whatever its status. A
 * failed one gives a sentence, compared in full or, where a reason from a lower layer follows, by
 * its beginning.
 */
#include "oauth/http_request.h"

#include <gtest/gtest.h>

#include "lib/testing/fakes.h"
#include "lib/testing/recording_server.h"
#include "oauth/commands.h"
#include "oauth/test_sockets.h"

namespace zelkor::oauth {
namespace {

using namespace std::chrono_literals;
using testing::response;
using testing::ScriptedReply;
using testing::ScriptedServer;
using zelkor::testing::RecordingServer;

// GoogleTest builds a new fixture object for each test, so the table and the environment start
// fresh and no test sees what another one left.
class HttpRequestCommand : public ::testing::Test {
 protected:
  // The empty first group keeps the loopback defaults. The exchange limit drops from 60 s to 500
  // ms, so a reply held back for 1500 ms runs into it without a long test; the body limit equals
  // the default.
  void SetUp() override { register_oauth_commands(m_table, OAuthLimits{{}, {500ms, 64'000}}); }

  // Goes through the registered command, so the reading of the JSON arguments is tested as well. A
  // null body stands for a request without one.
  CommandResult send(const std::string& url, const std::string& method, Json headers = Json::object(),
                     Json body = nullptr) {
    return zelkor::testing::invoke(m_table, "http_request",
                                   {{"url", url}, {"method", method}, {"headers", headers}, {"body", body}}, m_env.env);
  }

  CommandTable m_table;
  zelkor::testing::FakeEnv m_env;
};

// Refusals are compared in full, including the URL, method, header name or host that the sentence
// quotes.
TEST_F(HttpRequestCommand, RefusesWhatItMustNotSend) {
  struct Case {
    std::string url;
    std::string method;
    Json headers;
    std::string expected;
  };
  const Json none = Json::object();
  for (const auto& c : std::vector<Case>{
           {"HTTPS://example.com/", "GET", none, "Unsupported URL 'HTTPS://example.com/'."},
           {"ftp://example.com/", "GET", none, "Unsupported URL 'ftp://example.com/'."},
           {"http:/", "GET", none, "Unsupported URL 'http:/'."},
           {"", "GET", none, "Unsupported URL ''."},
           {"http://127.0.0.1:9/", "GE T", none, "Unsupported HTTP method 'GE T'."},
           {"http://127.0.0.1:9/", "", none, "Unsupported HTTP method ''."},
           {"http://127.0.0.1:9/", "G\xC3\x89T", none, "Unsupported HTTP method 'G\xC3\x89T'."},
           {"http://127.0.0.1:9/",
            "GET",
            {{"X-A", "1\r\nX-Injected: 2"}},
            "Request failed: invalid value for header 'X-A'"},
           {"http://127.0.0.1:9/", "GET", {{"Bad Name", "1"}}, "Request failed: invalid header name 'Bad Name'"},
           // Bearer tokens go only over https or to this computer.
           {"http://example.invalid/token",
            "POST",
            {{"Authorization", "Bearer abc"}},
            "Refusing to send a bearer token to 'example.invalid' over plain http. Use https."},
           {"http://127.0.0.1@example.invalid/",
            "GET",
            {{"authorization", "  bearer abc"}},
            "Refusing to send a bearer token to 'example.invalid' over plain http. Use https."},
       }) {
    auto result = send(c.url, c.method, c.headers);
    // An ASSERT, because error() must not be read from a result that holds a value.
    ASSERT_FALSE(result.has_value()) << c.url << " " << c.method;
    EXPECT_EQ(result.error(), c.expected);
  }
}

// Methods go out in upper case ("get" becomes "GET"), and an uncommon one such as PURGE is let
// through. No Content-Type is made up when the caller gives none, not even for a POST with a body.
TEST_F(HttpRequestCommand, SendsTheMethodHeadersAndBodyAsGiven) {
  struct Case {
    std::string method;
    Json headers;
    Json body;
    std::string request_line_start;
    std::vector<std::string> present;
    // Searched for in the whole raw request, body included, so a text listed here must not occur
    // in the case's body either.
    std::vector<std::string> absent;
  };
  // X-Empty checks that a header with an empty value is still sent. The 4000-byte body checks that
  // size alone does not add an Expect header, with which some HTTP clients ask before they send a
  // larger body.
  std::vector<Case> cases{
      {"get", Json::object(), nullptr, "GET /path?q=1 HTTP/1.1", {}, {"Content-Type", "Content-Length"}},
      {"PURGE",
       {{"X-Trace", "t1"}},
       "gone",
       "PURGE /path?q=1 HTTP/1.1",
       {"X-Trace: t1", "\r\n\r\ngone"},
       {"Content-Type"}},
      {"post",
       {{"Content-Type", "application/json"}},
       "{\"a\":1}",
       "POST /path?q=1 HTTP/1.1",
       {"Content-Type: application/json", "\r\n\r\n{\"a\":1}"},
       {"x-www-form-urlencoded"}},
      {"POST",
       {{"X-Empty", ""}},
       std::string(4000, 'b'),
       "POST /path?q=1 HTTP/1.1",
       {"X-Empty:"},
       {"Content-Type", "Expect"}},
      {"GET",
       {{"Authorization", "Bearer loopback-ok"}},
       nullptr,
       "GET /path?q=1 HTTP/1.1",
       {"Authorization: Bearer loopback-ok"},
       {}},
  };
  for (const auto& c : cases) {
    ScriptedServer server({{response("HTTP/1.1 200 OK", {}, "fine")}});
    auto result = send(server.base() + "/path?q=1", c.method, c.headers, c.body);
    ASSERT_TRUE(result.has_value()) << c.method << ": " << result.error();
    EXPECT_EQ((*result)["status"], 200);
    EXPECT_EQ((*result)["body"], "fine");
    auto seen = server.requests();
    // Guards the index below, and shows that the request was sent once, without a retry.
    ASSERT_EQ(seen.size(), 1u);
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(seen[0].rfind(c.request_line_start, 0), 0u) << seen[0];
    for (const auto& text : c.present) EXPECT_NE(seen[0].find(text), std::string::npos) << c.method << ": " << text;
    for (const auto& text : c.absent) EXPECT_EQ(seen[0].find(text), std::string::npos) << c.method << ": " << text;
  }
}

// A 404 is a result, not an error: the caller gets its status and text. The 302 before it is
// followed and leaves no trace in the answer.
TEST_F(HttpRequestCommand, AnyStatusResolvesWithTheFinalHeaders) {
  ScriptedServer server(
      {{response("HTTP/1.1 302 Found", {"Location: /final", "X-Hop: first"}, "")},
       {response("HTTP/1.1 404 Not Found",
                 {"Set-Cookie: a=1", "Set-Cookie: b=2", "X-Name: caf\xC3\xA9", "X-Tab: a\tb", "X-Mixed-Case: Value"},
                 "no such thing")}});
  auto result = send(server.base() + "/start", "GET");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ((*result)["status"], 404);
  EXPECT_EQ((*result)["body"], "no such thing");
  const Json& headers = (*result)["headers"];
  // The result holds one value per lower-cased name, so of "a=1" and "b=2" the later one stays.
  EXPECT_EQ(headers["set-cookie"], "b=2");
  // The value has bytes outside ASCII, and such a header is left out as a whole. A tab, as in
  // X-Tab, does no harm.
  EXPECT_FALSE(headers.contains("x-name"));
  EXPECT_EQ(headers["x-tab"], "a\tb");
  EXPECT_EQ(headers["x-mixed-case"], "Value");
  // X-Hop and Location came with the 302; headers of an earlier hop must not mix with the final
  // ones.
  EXPECT_FALSE(headers.contains("x-hop"));
  EXPECT_FALSE(headers.contains("location"));
  EXPECT_EQ(server.requests().size(), 2u);
}

// The limit counts bytes of the returned UTF-8 text, and the marker comes on top. In the second
// case 63,999 letters and a two-byte character make 64,001 bytes; a cut at 64,000 would split the
// character, so the text ends at 63,999. Exactly 64,000 bytes get no marker. The charset cases
// show that Latin-1 byte E9 becomes C3 A9, and that a byte invalid in UTF-8 becomes the
// replacement character EF BF BD.
TEST_F(HttpRequestCommand, BodiesAreCutOnACharacterBoundaryWithTheMarker) {
  const std::string marker(TRUNCATION_MARKER);
  struct Case {
    std::string label;
    std::string content_type;
    std::string body;
    std::string expected;
  };
  std::string big(3 * 1024 * 1024, 'z');
  std::vector<Case> cases{
      {"exactly the limit", "text/plain", std::string(64'000, 'a'), std::string(64'000, 'a')},
      {"one over, cut inside a character", "text/plain", std::string(63'999, 'a') + "\xC3\xA9",
       std::string(63'999, 'a') + marker},
      {"far over", "text/plain", big, std::string(64'000, 'z') + marker},
      {"latin-1", "text/plain; charset=ISO-8859-1", "caf\xE9", "caf\xC3\xA9"},
      {"quoted charset", "text/html; charset=\"iso-8859-1\"", "\xE9t\xE9", "\xC3\xA9t\xC3\xA9"},
      {"invalid utf-8", "text/plain",
       "a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"unknown charset read as utf-8", "text/plain; charset=x-no-such", "\xC3\xA9", "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    ScriptedServer server({{response("HTTP/1.1 200 OK", {"Content-Type: " + c.content_type}, c.body)}});
    auto result = send(server.base() + "/", "GET");
    ASSERT_TRUE(result.has_value()) << c.label << ": " << result.error();
    EXPECT_EQ((*result)["body"].get<std::string>(), c.expected) << c.label;
  }
}

// The wording depends on how far the exchange got: "Request failed" while no head has arrived,
// "Could not read the response body" after it.
TEST_F(HttpRequestCommand, TimeLimitBeforeAndAfterTheHead) {
  {
    // The whole reply is held back for 1500 ms, three times the limit of 500 ms.
    ScriptedServer server({{response("HTTP/1.1 200 OK", {}, "late"), 1500ms}});
    auto result = send(server.base() + "/", "GET");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().get<std::string>().rfind("Request failed: Timeout was reached", 0), 0u) << result.error();
  }
  {
    auto bytes = response("HTTP/1.1 200 OK", {}, std::string(100, 'x'));
    // All but the last 90 bytes go out at once: the head and 10 of the 100 body bytes. The rest
    // comes after 1500 ms, so the limit strikes in the middle of the body and shows that it covers
    // reading too.
    ScriptedServer server({{bytes, 0ms, bytes.size() - 90, 1500ms}});
    auto result = send(server.base() + "/", "GET");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().get<std::string>().rfind("Could not read the response body: Timeout was reached", 0), 0u)
        << result.error();
  }
}

TEST_F(HttpRequestCommand, ConnectionFailureIsARequestFailure) {
  // Relies on nothing listening at port 1 of this computer. The reason after the prefix is left
  // open.
  auto result = send("http://127.0.0.1:1/", "GET");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().get<std::string>().rfind("Request failed: ", 0), 0u) << result.error();
}

// Headers a caller puts on a request to one service: each must stay with that service's origin.
const std::vector<std::pair<std::string, std::string>> CALLER_HEADERS = {
    {"X-Api-Key", "key-0123456789"},
    {"DD-API-KEY", "dd-0123456789"},
    {"Proxy-Authorization", "Basic cHJveHk6cHc="},
    {"Authorization", "Bearer token-0123456789"},
    {"Cookie", "session=0123456789"},
    {"Content-Type", "application/x-www-form-urlencoded"},
};
const std::string SECRET_BODY = "grant_type=client_credentials&client_secret=s3cret-0123456789";

// Built from the same list that the redirect tests loop over, so a header added there is both sent
// and checked.
Json caller_headers() {
  Json headers = Json::object();
  for (const auto& [name, value] : CALLER_HEADERS) headers[name] = value;
  return headers;
}

// Answers /start with a redirect of `status` to `location`, and anything else with 200 "final".
void redirect_from_start(RecordingServer& server, int status, const std::function<std::string()>& location) {
  // location is called when the request arrives, not when the handler is registered. The tests can
  // therefore set up handlers first and ask for a server's base address after it has started.
  auto handler = [status, location](const httplib::Request& request, httplib::Response& response) {
    if (request.path == "/start") {
      response.status = status;
      response.set_header("Location", location());
    } else {
      response.set_content("final", "text/plain");
    }
  };
  // Registered for both methods, because a redirect may turn a POST into a GET or repeat it as a
  // POST.
  server.http().Get(R"(/.*)", handler);
  server.http().Post(R"(/.*)", handler);
}

TEST_F(HttpRequestCommand, RedirectsCarryTheCallersHeadersAndBodyOnlyWithinTheOrigin) {
  enum class Target { SameOrigin, OtherOrigin };
  // GetWithHeaders means a GET without the body and without Content-Type, but with the caller's
  // other headers. Repeated means the same method, body and headers as the first request.
  enum class Seen { Nothing, GetWithoutBody, GetWithHeaders, Repeated };
  struct Case {
    int status;
    std::string method;
    Target target;
    Seen final_hop;  // what the redirect's target received
  };
  // A 301, 302 or 303 turns the POST into a GET, while a 307 or 308 asks for the same request
  // again. Within the origin both are followed. Elsewhere the GET goes on without the caller's
  // headers, and a request that would have to repeat its body stops.
  const std::vector<Case> cases{
      {301, "POST", Target::SameOrigin, Seen::GetWithHeaders},
      {302, "POST", Target::SameOrigin, Seen::GetWithHeaders},
      {303, "POST", Target::SameOrigin, Seen::GetWithHeaders},
      {307, "POST", Target::SameOrigin, Seen::Repeated},
      {308, "POST", Target::SameOrigin, Seen::Repeated},
      {301, "POST", Target::OtherOrigin, Seen::GetWithoutBody},
      {302, "POST", Target::OtherOrigin, Seen::GetWithoutBody},
      {303, "POST", Target::OtherOrigin, Seen::GetWithoutBody},
      {307, "POST", Target::OtherOrigin, Seen::Nothing},
      {308, "POST", Target::OtherOrigin, Seen::Nothing},
      // Without a body to repeat, a 307/308 elsewhere goes on, still without the caller's headers.
      {307, "GET", Target::OtherOrigin, Seen::GetWithoutBody},
      {308, "GET", Target::OtherOrigin, Seen::GetWithoutBody},
  };
  for (const auto& c : cases) {
    const std::string label =
        c.method + " " + std::to_string(c.status) + (c.target == Target::SameOrigin ? " same origin" : " other origin");
    // Two servers stand for two origins. In a same-origin case the first one is also the target,
    // and the second must stay idle.
    RecordingServer first;
    RecordingServer second;
    RecordingServer& target = c.target == Target::SameOrigin ? first : second;
    redirect_from_start(first, c.status, [&] { return target.base() + "/final"; });
    redirect_from_start(second, 200, [] { return std::string(); });
    first.start();
    second.start();

    Json body = c.method == "POST" ? Json(SECRET_BODY) : Json(nullptr);
    auto result = send(first.base() + "/start", c.method, caller_headers(), body);
    std::vector<zelkor::testing::RecordedRequest> seen;
    for (const auto& request : target.seen()) {
      // Leaves out /start, which rightly carries the caller's headers and body and would spoil the
      // checks of the last hop.
      if (request.target == "/final") seen.push_back(request);
    }
    // The other origin must have seen nothing besides the /final request, and nothing at all in a
    // same-origin case.
    EXPECT_EQ(second.seen().size(), c.target == Target::OtherOrigin ? seen.size() : 0u) << label;

    if (c.final_hop == Seen::Nothing) {
      ASSERT_FALSE(result.has_value()) << label;
      // The sentence names the target's origin without the path /final.
      EXPECT_EQ(result.error(), "Request failed: the redirect (" + std::to_string(c.status) + ") to " + second.base() +
                                    " leads to another origin, and the request body is not sent there.")
          << label;
      EXPECT_TRUE(seen.empty()) << label;
      continue;
    }
    ASSERT_TRUE(result.has_value()) << label << ": " << result.error();
    EXPECT_EQ((*result)["status"], 200) << label;
    EXPECT_EQ((*result)["body"], "final") << label;
    ASSERT_EQ(seen.size(), 1u) << label;
    const auto& hop = seen[0];
    EXPECT_EQ(hop.method, c.final_hop == Seen::Repeated ? c.method : "GET") << label;
    EXPECT_EQ(hop.body, c.final_hop == Seen::Repeated ? SECRET_BODY : "") << label;
    for (const auto& [name, value] : CALLER_HEADERS) {
      const bool content_header = name == "Content-Type";
      // Content-Type describes the body and goes when the body goes. After a 302 within the origin
      // X-Api-Key is kept and Content-Type is not; after a 302 elsewhere all the listed headers
      // are gone.
      const bool kept = c.final_hop == Seen::Repeated || (c.final_hop == Seen::GetWithHeaders && !content_header);
      if (kept) {
        EXPECT_EQ(hop.header(name), value) << label << ": " << name;
      } else {
        EXPECT_FALSE(hop.has(name)) << label << ": " << name << " reached " << hop.header(name);
      }
    }
  }
}

// The path is first, second, first again. The last hop is back at the origin the headers were
// meant for, yet they stay off once a hop has left it.
TEST_F(HttpRequestCommand, HeadersDroppedOnTheWayOutDoNotComeBackWithALaterHop) {
  RecordingServer first;
  RecordingServer second;
  redirect_from_start(first, 302, [&] { return second.base() + "/start"; });
  redirect_from_start(second, 302, [&] { return first.base() + "/final"; });
  first.start();
  second.start();
  auto result = send(first.base() + "/start", "GET", caller_headers());
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ((*result)["body"], "final");
  auto seen = first.seen();
  // seen[0] is /start with the headers, seen[1] the return to /final without them.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].target, "/final");
  for (const auto& [name, value] : CALLER_HEADERS) EXPECT_FALSE(seen[1].has(name)) << name;
}

// The token contains a slash so that its percent-encoded form differs from the plain one. The
// Base64 form is echoed with and without its "=" padding, as both must be found.
TEST_F(HttpRequestCommand, CredentialsTheCallerSentAreRedactedFromTheAnswer) {
  // A server that echoes the credentials it got, as they are and Base64- and percent-encoded.
  RecordingServer server;
  server.http().Get("/echo", [](const httplib::Request& request, httplib::Response& response) {
    response.set_header("X-Seen-Key", request.get_header_value("X-Api-Key"));
    response.set_content(request.get_header_value("Authorization") +
                             "|dG9rZW4vMDEyMzQ1Njc4OQ==|dG9rZW4vMDEyMzQ1Njc4OQ|" + "token%2F0123456789|" +
                             request.get_header_value("Private-Token") + "|" + request.get_header_value("Accept"),
                         "text/plain");
  });
  server.start();
  auto result = send(server.base() + "/echo", "GET",
                     {{"Authorization", "Bearer token/0123456789"},
                      {"X-Api-Key", "key-0123456789"},
                      {"Private-Token", "private-0123456789"},
                      {"Accept", "text/plain-but-long"}});
  ASSERT_TRUE(result.has_value()) << result.error();
  // The word "Bearer" stays and just the token behind it is replaced. Accept is no credential, so
  // its value comes back unchanged although it is long.
  EXPECT_EQ((*result)["body"], "Bearer [redacted]|[redacted]|[redacted]|[redacted]|[redacted]|text/plain-but-long");
  EXPECT_EQ((*result)["headers"]["x-seen-key"], "[redacted]");
}

TEST_F(HttpRequestCommand, ARedirectThatCannotBeFollowedIsARequestFailure) {
  // The redirect's own head is not the response: no response head arrived when the next hop fails.
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(zelkor::testing::closed_port()) + "/";
  ScriptedServer server({{response("HTTP/1.1 302 Found", {"Location: " + nowhere}, "")}});
  auto result = send(server.base() + "/start", "GET");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().get<std::string>().rfind("Request failed: Couldn't connect to server", 0), 0u)
      << result.error();
  // So is one redirect too many.
  std::vector<ScriptedReply> hops(11, ScriptedReply{response("HTTP/1.1 302 Found", {"Location: /again"}, "")});
  // The script holds eleven redirects to the same server and no final answer, so this request can
  // end only in a failure.
  ScriptedServer looping(hops);
  auto looped = send(looping.base() + "/start", "GET");
  ASSERT_FALSE(looped.has_value());
  EXPECT_EQ(looped.error().get<std::string>().rfind("Request failed: ", 0), 0u) << looped.error();
}

}  // namespace
}  // namespace zelkor::oauth
