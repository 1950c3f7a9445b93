/*
 * Runs the data_request command against loopback servers and checks both the JSON it returns and
 * the request the server recorded. The fixture registers the commands, sets up the routes and then
 * starts the server; tests store secrets under "conn:", the connection id and the key, invoke the
 * command by name and read server.last() or server.seen(). An empty seen() shows that a call
 * failed before any request arrived. The resolver test calls run_data_request directly to pass its
 * own resolver, and the TLS test builds its own server and table.
 */
#include "data/data_request.h"

#include <gtest/gtest.h>

#include "data/encoding.h"
#include "data/register.h"
#include "data/test_server.h"
#include "lib/testing/fakes.h"
#include "lib/text.h"

namespace zelkor::data {
namespace {

using testing::Gate;
using testing::LoopbackServer;
using testing::SelfSigned;

class DataRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    register_data_commands(table);
    auto& http = server.http();
    // Sends the credential back in a header and in the body, so one call shows redaction in both
    // places. The body is Authorization, target and request body joined by bars, as in "Bearer
    // x|/echo?a=1|".
    http.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("X-Echo-Auth", req.get_header_value("Authorization"));
      res.set_content(req.get_header_value("Authorization") + "|" + req.target + "|" + req.body, "text/plain");
    });
    http.Post("/echo",
              [](const httplib::Request& req, httplib::Response& res) { res.set_content(req.body, "text/plain"); });
    // The number in the path is the body's length: /bytes/1001 answers with 1001 letters.
    http.Get(R"(/bytes/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::string(std::stoul(req.matches[1]), 'x'), "application/octet-stream");
    });
    http.Get("/stream", [](const httplib::Request&, httplib::Response& res) {
      // 16 MiB in 64 KiB chunks; the client is expected to stop long before the end.
      res.set_chunked_content_provider("application/octet-stream", [](std::size_t offset, httplib::DataSink& sink) {
        static const std::string chunk(64 * 1024, 's');
        // 256 chunks of 65536 bytes reach this offset, and done() then ends the body. A client
        // that leaves earlier makes the write below return false, which stops the provider.
        if (offset >= 16u * 1024 * 1024) {
          sink.done();
          return true;
        }
        return sink.write(chunk.data(), chunk.size());
      });
    });
    // The byte 0xff can't occur in UTF-8, so the broken variant has exactly one byte to replace.
    // The other variant mixes characters of one, two and three bytes, which lets a limit cut one
    // in half.
    http.Get("/text", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_param_value("kind") == "broken" ? "caf\xc3\xa9 \xff ok" : "caf\xc3\xa9 \xe2\x82\xac ok",
                      "text/plain");
    });
    http.Get("/status/500", [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;
      res.set_content("server broke", "text/plain");
    });
    // One name sent twice shows how repeated headers are joined, and the lone 0xe9 byte makes a
    // header value that is not UTF-8.
    http.Get("/cookies", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Set-Cookie", "a");
      res.set_header("Set-Cookie", "b");
      res.set_header("X-Latin", "caf\xe9");
      res.set_content("", "text/plain");
    });
    // Holds the answer for up to 5 seconds, well past the time limit of the test that calls it.
    http.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      gate.wait(std::chrono::seconds(5));
      res.set_content("late", "text/plain");
    });
    http.Get("/hop", [this](const httplib::Request& req, httplib::Response& res) {
      res.set_redirect(req.get_param_value("to"));
    });
    server.start();
  }
  // Lets a /slow handler go whose client has already timed out, so it does not hold its server
  // thread for the rest of the 5 seconds.
  void TearDown() override { gate.open(); }

  // Goes through the command table, as a real caller would, so errors in reading the arguments
  // come back as results as well.
  CommandResult call(Json args) { return ::zelkor::testing::invoke(table, "data_request", args, env.env); }

  // A credentialed request of connection conn-t to this server.
  Json args(Json auth, Json request, std::vector<std::string> keys = {"token"}) {
    // Fills in this server as the connection's origin only when the request names none. A request
    // whose url points at another server still gets this origin, which is how the origin test sets
    // up a mismatch.
    if (!request.contains("connectionBaseUrl")) request["connectionBaseUrl"] = server.base();
    return Json{{"connectionId", "conn-t"}, {"secretKeys", keys}, {"auth", auth}, {"request", request}};
  }
  Json get(const std::string& path) { return Json{{"url", server.base() + path}, {"method", "GET"}}; }

  CommandTable table;
  ::zelkor::testing::FakeEnv env;
  LoopbackServer server;
  Gate gate;
};

// Each case sends one request and compares what arrived, not what the command reports. Secrets for
// all modes are stored up front, but a case can only use the ones its keys name.
TEST_F(DataRequest, EachAuthModePutsTheSecretWhereItBelongs) {
  env.secrets.set("conn:conn-t:token", "tok-123456789");
  env.secrets.set("conn:conn-t:user", "alice");
  env.secrets.set("conn:conn-t:pass", "wonder land");
  env.secrets.set("conn:conn-t:stored", "YWxpY2U6eHl6");
  env.secrets.set("conn:conn-t:accessToken", "oauth-access-1");
  struct Case {
    const char* label;
    Json auth;
    std::vector<std::string> keys;
    Json caller_headers;
    std::string path;
    std::string header;  // which request header to look at
    std::string value;   // its expected value ("" = absent)
    std::string target;
  };
  // Some cases turn on small details. The header name loses its outer spaces, while the prefix
  // keeps its trailing one, giving "Token tok-123456789". The query case replaces key=OLD in
  // place, writes the space as %20 and leaves the fragment #top unsent. Both oauth modes take the
  // secret named accessToken without the auth object naming it, and send it as a bearer token.
  const std::vector<Case> cases = {
      {"none drops a caller Authorization",
       {{"mode", "none"}},
       {},
       {{"Authorization", "Bearer page"}},
       "/echo",
       "Authorization",
       "",
       "/echo"},
      {"bearer",
       {{"mode", "bearer"}, {"secretKey", "token"}},
       {"token"},
       Json::object(),
       "/echo",
       "Authorization",
       "Bearer tok-123456789",
       "/echo"},
      {"basic",
       {{"mode", "basic"}, {"userSecretKey", "user"}, {"passwordSecretKey", "pass"}},
       {"user", "pass"},
       Json::object(),
       "/echo",
       "Authorization",
       "Basic " + text::base64_encode("alice:wonder land"),
       "/echo"},
      {"basic-token is sent as stored",
       {{"mode", "basic-token"}, {"tokenSecretKey", "stored"}},
       {"stored"},
       Json::object(),
       "/echo",
       "Authorization",
       "Basic YWxpY2U6eHl6",
       "/echo"},
      {"header replaces the caller's header of that name",
       {{"mode", "header"}, {"header", " X-Api-Key "}, {"secretKey", "token"}},
       {"token"},
       {{"x-api-key", "page"}},
       "/echo",
       "X-Api-Key",
       "tok-123456789",
       "/echo"},
      {"header prefix is used as sent",
       {{"mode", "header"}, {"header", "X-Api-Key"}, {"secretKey", "token"}, {"prefix", "Token "}},
       {"token"},
       Json::object(),
       "/echo",
       "X-Api-Key",
       "Token tok-123456789",
       "/echo"},
      {"query replaces the placeholder pair",
       {{"mode", "query"}, {"param", "key"}, {"secretKey", "pass"}},
       {"pass"},
       Json::object(),
       "/echo?a=1&key=OLD#top",
       "Authorization",
       "",
       "/echo?a=1&key=wonder%20land"},
      {"oauth uses accessToken",
       {{"mode", "oauth2-client-credentials"}, {"tokenUrl", "https://t"}},
       {"accessToken"},
       Json::object(),
       "/echo",
       "Authorization",
       "Bearer oauth-access-1",
       "/echo"},
      {"oauth2-refresh too",
       {{"mode", "oauth2-refresh"}},
       {"accessToken"},
       Json::object(),
       "/echo",
       "Authorization",
       "Bearer oauth-access-1",
       "/echo"},
  };
  for (const auto& c : cases) {
    Json request = get(c.path);
    request["headers"] = c.caller_headers;
    auto result = call(args(c.auth, request, c.keys));
    ASSERT_TRUE(result.has_value()) << c.label << ": " << result.error().dump();
    EXPECT_EQ((*result)["status"], 200) << c.label;
    auto seen = server.last();
    EXPECT_EQ(seen.header(c.header), c.value) << c.label;
    // An absent header and an empty one may both read as "", so presence is checked separately.
    EXPECT_EQ(seen.has(c.header), !c.value.empty()) << c.label;
    EXPECT_EQ(seen.target, c.target) << c.label;
  }
}

// These requests have neither connection nor auth, so whatever arrives comes from the request
// alone or from what the host adds to it.
TEST_F(DataRequest, SendsOnlyTheHeadersAndBodyAsked) {
  struct Case {
    const char* label;
    Json request;
    std::string method, body, content_type, content_length;
  };
  auto with = [&](std::string method, Json extra) {
    Json request = {{"url", server.base() + "/echo"}, {"method", method}};
    // The patch adds keys to the basic request or replaces them; a null in it would remove a key.
    request.merge_patch(extra);
    return request;
  };
  // The method is trimmed and put in upper case, so " get " arrives as GET. The encoding name is
  // matched exactly: "base64" turns "aGk=" into the two bytes "hi", while "BASE64" leaves the four
  // characters as they are. An empty content_length means the header must be absent, which differs
  // from the "0" of a POST without a body.
  const std::vector<Case> cases = {
      // The test server leaves a GET body unread; its length shows that it was sent.
      {"GET with a body", with(" get ", {{"body", "in a get"}}), "GET", "", "", "8"},
      {"POST text has no content type of the host's", with("post", {{"body", "a=1"}}), "POST", "a=1", "", "3"},
      {"caller's content type", with("POST", {{"body", "{}"}, {"headers", {{"Content-Type", "application/json"}}}}),
       "POST", "{}", "application/json", "2"},
      {"base64 body", with("POST", {{"body", "aGk="}, {"bodyEncoding", "base64"}}), "POST", "hi", "", "2"},
      {"upper-case encoding is plain text", with("POST", {{"body", "aGk="}, {"bodyEncoding", "BASE64"}}), "POST",
       "aGk=", "", "4"},
      {"POST without a body says length 0", with("POST", Json::object()), "POST", "", "", "0"},
      {"GET without a body", with("GET", Json::object()), "GET", "", "", ""},
  };
  for (const auto& c : cases) {
    auto result = call(Json{{"secretKeys", Json::array()}, {"request", c.request}});
    ASSERT_TRUE(result.has_value()) << c.label << ": " << result.error().dump();
    auto seen = server.last();
    EXPECT_EQ(seen.method, c.method) << c.label;
    EXPECT_EQ(seen.body, c.body) << c.label;
    EXPECT_EQ(seen.header("Content-Type"), c.content_type) << c.label;
    EXPECT_EQ(seen.header("Content-Length"), c.content_length) << c.label;
    EXPECT_FALSE(seen.has("Expect")) << c.label;
  }
}

// The answer to a HEAD may announce 100 bytes that never follow. A client waiting for them would
// run into the 5000 ms limit, so finishing within 3 seconds shows that it did not wait.
TEST_F(DataRequest, HeadReturnsWithoutWaitingForABody) {
  auto start = std::chrono::steady_clock::now();
  auto result =
      call(Json{{"secretKeys", Json::array()},
                {"request", {{"url", server.base() + "/bytes/100"}, {"method", "HEAD"}, {"timeoutMs", 5000}}}});
  ASSERT_TRUE(result.has_value()) << result.error().dump();
  EXPECT_EQ((*result)["status"], 200);
  EXPECT_EQ((*result)["byteCount"], 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

// A body counts as truncated only when there is more than the limit: 1000 bytes under a limit of
// 1000 are whole, 1001 are cut to 1000. A limit of 0 means the default of 4194304 bytes, 4 MiB.
// The last body is 64 MiB plus 1000 bytes, so the cap cuts it although the request asks for 1 TiB.
TEST_F(DataRequest, ResponseLimitKeepsExactlyTheLimit) {
  struct Case {
    const char* label;
    std::string path;
    std::uint64_t limit;
    bool truncated;
    std::uint64_t count;
  };
  for (const auto& c : std::vector<Case>{
           {"exactly the limit", "/bytes/1000", 1000, false, 1000},
           {"one byte over", "/bytes/1001", 1000, true, 1000},
           {"under the limit", "/bytes/10", 1000, false, 10},
           {"stream stops at the limit", "/stream", 100000, true, 100000},
           {"default limit", "/bytes/5000000", 0, true, 4194304},
           {"a limit past the maximum keeps 64 MiB", "/bytes/67109864", 1ull << 40, true, MAX_RESPONSE_LIMIT}}) {
    Json request = get(c.path);
    request["maxResponseBytes"] = c.limit;
    auto result = call(Json{{"secretKeys", Json::array()}, {"request", request}});
    ASSERT_TRUE(result.has_value()) << c.label << ": " << result.error().dump();
    EXPECT_EQ((*result)["truncated"], c.truncated) << c.label;
    EXPECT_EQ((*result)["byteCount"], c.count) << c.label;
    // byteCount is taken from the raw bytes. It equals the size of the text here because the
    // bodies are plain ASCII and nothing in them is replaced.
    EXPECT_EQ((*result)["body"].get<std::string>().size(), c.count) << c.label;
  }
}

TEST_F(DataRequest, BodyIsUtf8TextWithBytesThatAreNotReplaced) {
  struct Case {
    const char* label;
    std::string path;
    std::uint64_t limit;
    std::string body;
  };
  // The limit of 7 keeps "caf" (3 bytes), the accented letter (2), the space (1) and the first
  // byte of a three-byte character. That leftover byte becomes the three-byte replacement
  // character, so the text is 9 bytes long though 7 were received.
  for (const auto& c :
       std::vector<Case>{{"text as it came", "/text", 0, "caf\xc3\xa9 \xe2\x82\xac ok"},
                         {"a byte that is not text", "/text?kind=broken", 0, "caf\xc3\xa9 \xef\xbf\xbd ok"},
                         {"a character cut by the limit", "/text", 7, "caf\xc3\xa9 \xef\xbf\xbd"}}) {
    Json request = get(c.path);
    if (c.limit != 0) request["maxResponseBytes"] = c.limit;
    auto result = call(Json{{"secretKeys", Json::array()}, {"request", request}});
    ASSERT_TRUE(result.has_value()) << c.label << ": " << result.error().dump();
    EXPECT_EQ((*result)["body"], c.body) << c.label;
  }
}

// An HTTP error status is still an answer, so the command succeeds and the caller reads the
// status. Errors are kept for requests that got no response.
TEST_F(DataRequest, ErrorStatusIsANormalResultAndHeadersAreCollected) {
  auto failed = call(Json{{"secretKeys", Json::array()}, {"request", get("/status/500")}});
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ((*failed)["status"], 500);
  EXPECT_EQ((*failed)["body"], "server broke");
  EXPECT_GE((*failed)["durationMs"].get<std::uint64_t>(), 0u);

  auto cookies = call(Json{{"secretKeys", Json::array()}, {"request", get("/cookies")}});
  ASSERT_TRUE(cookies.has_value());
  // Names are in lower case and repeated values are joined by a comma and a space in the order
  // received. A value that is not UTF-8 is left out entirely, since it could not go into the JSON
  // as it is.
  EXPECT_EQ((*cookies)["headers"]["set-cookie"], "a, b");
  EXPECT_FALSE((*cookies)["headers"].contains("x-latin"));
  EXPECT_EQ((*cookies)["headers"]["content-type"], "text/plain");
}

// The server echoes the credentials, so each case shows what a caller would see of them. Only the
// secret part is replaced; the scheme word and the rest of the target stay readable.
TEST_F(DataRequest, SecretsAndTheirWireFormsAreRedactedFromBodyAndHeaders) {
  env.secrets.set("conn:conn-t:user", "alice");
  env.secrets.set("conn:conn-t:pass", "p4ss word!");
  // This secret is among the requested keys, yet its 7 characters stay as they are in the expected
  // body, while the 13 of the token are redacted.
  env.secrets.set("conn:conn-t:pin", "1234567");
  env.secrets.set("conn:conn-t:token", "tok-123456789");
  struct Case {
    const char* label;
    Json auth;
    std::vector<std::string> keys;
    std::string path;
    std::string body;
    std::string echoed_header;
  };
  // The Basic value encodes user and password together, so it matches neither secret's own Base64.
  // run_data_request covers such values by adding the wire forms of the prepared request to the
  // redaction, after the plain secrets.
  const std::vector<Case> cases = {
      {"bearer value in body and header",
       {{"mode", "bearer"}, {"secretKey", "token"}},
       {"token", "pin"},
       "/echo?pin=1234567",
       "Bearer [redacted]|/echo?pin=1234567|",
       "Bearer [redacted]"},
      {"Base64 of user:password",
       {{"mode", "basic"}, {"userSecretKey", "user"}, {"passwordSecretKey", "pass"}},
       {"user", "pass"},
       "/echo",
       "Basic [redacted]|/echo|",
       "Basic [redacted]"},
      {"percent-encoded query secret",
       {{"mode", "query"}, {"param", "k"}, {"secretKey", "pass"}},
       {"pass"},
       "/echo",
       "|/echo?k=[redacted]|",
       ""},
  };
  for (const auto& c : cases) {
    auto result = call(args(c.auth, get(c.path), c.keys));
    ASSERT_TRUE(result.has_value()) << c.label << ": " << result.error().dump();
    EXPECT_EQ((*result)["body"], c.body) << c.label;
    // The default "" stands for a missing header, as in the query case, where no Authorization was
    // sent to echo.
    EXPECT_EQ((*result)["headers"].value("x-echo-auth", ""), c.echoed_header) << c.label;
  }
}

TEST_F(DataRequest, EveryDerivedFormOfASecretIsRedacted) {
  // The characters are picked so that the encodings differ: Base64 has + or -, the space becomes
  // %20 or +, and the slash is escaped in the JSON form.
  env.secrets.set("conn:conn-t:token", "tok word/?>~12");
  // A server that echoes the request body, which holds the token's Base64 (standard and URL-safe), its
  // percent and form encodings and its JSON escape with slashes escaped.
  Json request{{"url", server.base() + "/echo"},
               {"method", "POST"},
               {"body",
                "dG9rIHdvcmQvPz5+MTI=|dG9rIHdvcmQvPz5-MTI|tok%20word%2F%3F%3E~12|tok+word%2F%3F%3E~12|"
                "tok word\\/?>~12"}};
  auto result = call(args({{"mode", "bearer"}, {"secretKey", "token"}}, request));
  ASSERT_TRUE(result.has_value()) << result.error().dump();
  // Each form must go as a whole. If only the unpadded Base64 matched, an "=" would be left behind
  // after the first mark.
  EXPECT_EQ((*result)["body"], "[redacted]|[redacted]|[redacted]|[redacted]|[redacted]");
}

TEST_F(DataRequest, ErrorTextsAreRedactedButSecretResolutionErrorsAreNot) {
  env.secrets.set("conn:conn-t:token", "tok-123456789");
  // Mode none sends no credential, but the default keys still load the token. Secrets are resolved
  // before the request is prepared, so the redaction already knows the token when the URL is
  // refused.
  auto refused = call(args({{"mode", "none"}}, {{"url", "ftp://h/?t=tok-123456789"}, {"method", "GET"}}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), (Json{{"kind", "config"}, {"message", "Unsupported URL 'ftp://h/?t=[redacted]'."}}));

  // Every listed key must exist, even one the auth mode does not use: the bearer token is present,
  // and the call still fails over "absent".
  auto missing = call(args({{"mode", "bearer"}, {"secretKey", "token"}}, get("/echo"), {"token", "absent"}));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error()["message"], "Connection \"conn-t\" is missing the secret \"absent\".");

  // No connection, no keys: a mode that needs a secret names the connection as "".
  Json anonymous_request = get("/echo");
  anonymous_request["connectionBaseUrl"] = server.base();
  auto anonymous = call(Json{{"secretKeys", Json::array()},
                             {"auth", {{"mode", "bearer"}, {"secretKey", "token"}}},
                             {"request", anonymous_request}});
  ASSERT_FALSE(anonymous.has_value());
  EXPECT_EQ(anonymous.error()["message"], "Connection \"\" is missing the secret \"token\".");
  // Covers all three calls above: none of them got as far as the server.
  EXPECT_TRUE(server.seen().empty());
}

// An argument error is a plain string, a data error an object with kind and message, and callers
// can tell them apart by that. The three inputs are an unknown auth mode, a request without a url,
// and arguments without secretKeys, a list that has to be given even when it is empty.
TEST_F(DataRequest, MalformedArgumentsAreArgumentErrorsNotDataErrors) {
  for (const Json& bad :
       {Json{{"secretKeys", Json::array()}, {"auth", {{"mode", "digest"}}}, {"request", get("/")}},
        Json{{"secretKeys", Json::array()}, {"request", {{"method", "GET"}}}}, Json{{"request", get("/")}}}) {
    auto result = call(bad);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().is_string()) << result.error().dump();
  }
  EXPECT_TRUE(server.seen().empty());
}

// The order of the calls matters, because the checks on the other server add up: it must have seen
// nothing until the last call, then exactly one request.
TEST_F(DataRequest, CredentialsGoOnlyToTheConnectionsOrigin) {
  env.secrets.set("conn:conn-t:token", "tok-123456789");
  LoopbackServer other;
  other.http().Get("/echo",
                   [](const httplib::Request&, httplib::Response& res) { res.set_content("other", "text/plain"); });
  other.start();

  // The helper sets the first server as the connection's origin while the url points to the
  // second, so the command refuses before connecting. The two differ only in their port, which is
  // enough to make another origin.
  auto elsewhere =
      call(args({{"mode", "bearer"}, {"secretKey", "token"}}, {{"url", other.base() + "/echo"}, {"method", "GET"}}));
  ASSERT_FALSE(elsewhere.has_value());
  EXPECT_EQ(elsewhere.error()["kind"], "config");
  EXPECT_EQ(elsewhere.error()["message"], "Connection \"conn-t\" sends its credentials only to " + server.base() +
                                              "; the request to " + other.base() + " was refused.");
  EXPECT_TRUE(other.seen().empty());

  // Same origin: a redirect is followed with the credentials.
  auto same = call(args({{"mode", "bearer"}, {"secretKey", "token"}}, get("/hop?to=/echo")));
  ASSERT_TRUE(same.has_value()) << same.error().dump();
  EXPECT_EQ((*same)["status"], 200);
  EXPECT_EQ(server.last().header("Authorization"), "Bearer tok-123456789");

  // Another origin: the redirect is handed back, never followed with the credentials.
  auto away = call(args({{"mode", "bearer"}, {"secretKey", "token"}}, get("/hop?to=" + other.base() + "/echo")));
  ASSERT_TRUE(away.has_value()) << away.error().dump();
  // The redirect is returned as an ordinary result, so the caller can read the location and decide
  // for itself.
  EXPECT_EQ((*away)["status"], 302);
  EXPECT_EQ((*away)["headers"]["location"], other.base() + "/echo");
  EXPECT_TRUE(other.seen().empty());

  // Without credentials a redirect to another origin is followed.
  auto open = call(Json{{"secretKeys", Json::array()}, {"request", get("/hop?to=" + other.base() + "/echo")}});
  ASSERT_TRUE(open.has_value()) << open.error().dump();
  EXPECT_EQ((*open)["status"], 200);
  EXPECT_EQ((*open)["body"], "other");
  EXPECT_EQ(other.seen().size(), 1u);
}

// A timeoutMs of 1 is raised to 1000, and the message gives the raised value, not the one asked
// for.
TEST_F(DataRequest, TimeOutNamesTheEffectiveMilliseconds) {
  Json request = get("/slow");
  request["timeoutMs"] = 1;
  auto start = std::chrono::steady_clock::now();
  auto result = call(Json{{"secretKeys", Json::array()}, {"request", request}});
  auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), (Json{{"kind", "timeout"},
                                  {"message", "The request timed out after 1000 ms before a response completed."}}));
  // The lower bound allows 100 ms for timer differences. The upper one lies below the 5 seconds
  // /slow may wait, so the client must have given up by itself.
  EXPECT_GE(elapsed, std::chrono::milliseconds(900));
  EXPECT_LT(elapsed, std::chrono::seconds(4));
}

TEST_F(DataRequest, RefusedPortIsAConnectError) {
  LoopbackServer closed;
  // Starting and then stopping a server yields a port that was just free, with nothing listening
  // on it. The address is read before the stop.
  closed.start();
  std::string url = closed.base() + "/";
  closed.stop();
  auto result = call(Json{{"secretKeys", Json::array()}, {"request", {{"url", url}, {"method", "GET"}}}});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error()["kind"], "connect");
  // Only the start of the message is compared, since the rest comes from lower layers and may
  // differ between systems.
  EXPECT_TRUE(result.error()["message"].get<std::string>().starts_with("Request failed (connect): ")) << result.error();
}

// Answers for one name only; every other name is unknown, as a resolver would say.
class StubResolver : public net::HostResolver {
 public:
  std::expected<std::vector<std::string>, std::string> lookup(const std::string& host) override {
    // Recorded before the answer is chosen, so failed lookups are in the list too.
    asked.push_back(host);
    // Names under .invalid are reserved and never exist in public DNS, so reaching the server by
    // this name proves that the stub's answer was used.
    if (host == "api.test.invalid") return std::vector<std::string>{"127.0.0.1"};
    return std::unexpected(std::string("Name or service not known"));
  }
  std::vector<std::string> asked;
};

TEST_F(DataRequest, NamesAreLookedUpByTheHostsResolverAndPinned) {
  auto resolver = std::make_shared<StubResolver>();
  // An explicit null for auth or connectionId counts the same as leaving the key out.
  Json unknown = {{"secretKeys", Json::array()},
                  {"auth", nullptr},
                  {"connectionId", nullptr},
                  {"request", {{"url", "http://nowhere.test.invalid/"}, {"method", "GET"}}}};
  auto failed = run_data_request(unknown, env.env, resolver);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(),
            (Json{{"kind", "dns"},
                  {"message",
                   "Request failed (dns): Could not resolve host: nowhere.test.invalid (Name or service not "
                   "known)"}}));

  Json known = unknown;
  known["request"]["url"] = "http://api.test.invalid:" + std::to_string(server.port()) + "/echo";
  auto reached = run_data_request(known, env.env, resolver);
  ASSERT_TRUE(reached.has_value()) << reached.error().dump();
  EXPECT_EQ((*reached)["status"], 200);
  EXPECT_EQ(server.last().header("Host"), "api.test.invalid:" + std::to_string(server.port()));
  // Each name was asked for once, in this order, so no second lookup could have led the connection
  // to a different address.
  EXPECT_EQ(resolver->asked, (std::vector<std::string>{"nowhere.test.invalid", "api.test.invalid"}));
}

// The fixture's server speaks plain HTTP, so this test sets up its own around a certificate that
// no authority has signed.
TEST(DataRequestTls, SelfSignedServerIsATlsError) {
  SelfSigned certificate;
  LoopbackServer server(std::make_unique<httplib::SSLServer>(certificate.cert, certificate.key));
  server.http().Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("hi", "text/plain"); });
  server.start();
  CommandTable table;
  register_data_commands(table);
  ::zelkor::testing::FakeEnv env;
  env.secrets.set("conn:conn-t:token", "tok-123456789");
  auto result = ::zelkor::testing::invoke(
      table, "data_request",
      Json{{"connectionId", "conn-t"},
           {"secretKeys", {"token"}},
           {"auth", {{"mode", "bearer"}, {"secretKey", "token"}}},
           {"request",
            {{"url", server.base("https") + "/"}, {"method", "GET"}, {"connectionBaseUrl", server.base("https")}}}},
      env.env);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error()["kind"], "tls");
  EXPECT_TRUE(result.error()["message"].get<std::string>().starts_with("Request failed (tls): ")) << result.error();
  // The handshake fails before any HTTP is sent, so the bearer token never leaves the client.
  EXPECT_TRUE(server.seen().empty());
}

}  // namespace
}  // namespace zelkor::data
