/*
 * Runs send_http against servers on the loopback address and compares what the server saw with
 * what the caller got back; origin_of is checked on URL text alone. ReplayServer answers by path
 * and records the requests, while RawReply writes fixed bytes where the exact head matters. The
 * tables of methods, caps and UTF-8 bodies start a new server per case, so no case sees another's
 * replies or request count. A send_http result is asserted to hold a value, or an error, before
 * that side is read, because reading the wrong side of a std::expected is undefined.
 */
#include "lib/http_client.h"

#include <gtest/gtest.h>

#include <netinet/in.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "lib/testing/replay_server.h"

namespace zelkor::net {
namespace {

using namespace std::chrono_literals;
using testing::Framing;
using testing::ReplayServer;
using testing::Reply;

Reply text_reply(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
  return Reply{.status = status,
               .content_type = "text/plain",
               .chunks = {std::move(body)},
               .framing = Framing::ContentLength,
               .headers = std::move(headers)};
}

// Compares names exactly, unlike the client's own case-blind look-ups, and returns the first
// match. "(none)" stands for a missing header, so that a test can tell it from one that came with
// an empty value.
std::string header_of(const HttpResponse& response, const std::string& name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return "(none)";
}

// Sends `bytes` on the first connection, whatever was asked, then closes it: for heads that a server library
// would not write (an interim 1xx, blanks around values).
class RawReply {
 public:
  // The socket, descriptor and port are set before the thread starts: url() is valid as soon as
  // the constructor returns, and the thread reads the members without a lock.
  explicit RawReply(std::string bytes) : m_bytes(std::move(bytes)) {
    auto listener = testing::listen_on_loopback(1);
    m_fd = listener.fd;
    m_port = listener.port;
    m_thread = std::thread([this] {
      // One connection is served. If no client ever comes, the destructor's shutdown makes this
      // call fail and the thread ends.
      int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      std::string request;
      char buffer[4096];
      // Searches all bytes so far, not just the newest piece, so a blank line split between two
      // reads is still found. A request body is not waited for.
      while (request.find("\r\n\r\n") == std::string::npos) {
        auto got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
      }
      testing::send_all(client, m_bytes);
      ::shutdown(client, SHUT_WR);
      // Reads until the client closes. Closing with unread bytes in the socket could reset the
      // connection and lose the answer before the client has read it.
      while (::recv(client, buffer, sizeof buffer, 0) > 0) {
      }
      ::close(client);
    });
  }
  // Shutdown first, to wake an accept that is still waiting; then join; close last, so that the
  // descriptor's number cannot be reused while the thread may still use it. With a client
  // connected, the join lasts until that client closes, so send_http must have returned by then.
  ~RawReply() {
    ::shutdown(m_fd, SHUT_RDWR);
    m_thread.join();
    ::close(m_fd);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }

 private:
  std::string m_bytes;
  int m_fd = -1;
  int m_port = 0;
  // The thread holds `this`, so the object must stay where it was built; a std::thread member
  // already rules out copies.
  std::thread m_thread;
};

TEST(Origin, SchemeHostAndPortWithDefaults) {
  EXPECT_EQ(origin_of("https://API.example.com/v1?q=1")->text(), "https://api.example.com");
  // An origin always carries a port number: a URL that names none gets 443 for https, which is why
  // these two are equal. text() then leaves the default out again.
  EXPECT_EQ(*origin_of("https://api.example.com/"), *origin_of("https://api.example.com:443/x"));
  EXPECT_FALSE(*origin_of("http://api.example.com/") == *origin_of("https://api.example.com/"));
  EXPECT_FALSE(*origin_of("http://127.0.0.1:8080/") == *origin_of("http://127.0.0.1:8081/"));
  EXPECT_EQ(origin_of("http://127.0.0.1:8080/a")->text(), "http://127.0.0.1:8080");
  EXPECT_FALSE(origin_of("ftp://example.com/").has_value());
  // Without a scheme the URL parser refuses the text, as origin_of does not ask it to guess one.
  EXPECT_FALSE(origin_of("not a url").has_value());
}

TEST(SendHttp, SendsTheMethodBodyAndHeadersAsGiven) {
  struct Case {
    const char* label;
    std::string method;
    std::optional<std::string> body;
    HeaderList headers;
    std::string seen_body;
    std::vector<std::string> present, absent;  // header names, lower case
  };
  // The absent names matter as much as the present ones. Left alone, libcurl would label a POST
  // body as a form; send_http suppresses that with a bare "Content-Type:" line unless the caller
  // gave a type. DELETE without a body must not announce a length, which would happen if the post
  // fields were set for it.
  const std::vector<Case> cases = {
      {"get", "GET", std::nullopt, {{"X-Trace", "t1"}}, "", {"x-trace"}, {"content-type", "content-length", "expect"}},
      {"post with a body",
       "POST",
       std::string(4000, 'b'),
       {{"X-Empty", ""}},
       std::string(4000, 'b'),
       {"x-empty", "content-length"},
       {"content-type", "expect"}},
      {"the caller's content type",
       "POST",
       "{}",
       {{"Content-Type", "application/json"}},
       "{}",
       {"content-type"},
       {"expect"}},
      {"custom method with a body", "PURGE", "gone", {}, "gone", {"content-length"}, {"content-type"}},
      {"custom method without", "DELETE", std::nullopt, {}, "", {}, {"content-length", "content-type"}},
  };
  for (const auto& c : cases) {
    ReplayServer server;
    server.serve("/echo", text_reply(200, "fine"));
    HttpRequest request{.method = c.method, .url = server.origin() + "/echo?q=1", .headers = c.headers, .body = c.body};
    auto response = send_http(request);
    ASSERT_TRUE(response.has_value()) << c.label << ": " << response.error().message();
    EXPECT_EQ(response->status, 200) << c.label;
    EXPECT_EQ(response->body, "fine") << c.label;
    // Must hold before front() is called, and shows that one call makes one request.
    ASSERT_EQ(server.seen().size(), 1u) << c.label;
    auto seen = server.seen().front();
    EXPECT_EQ(seen.method, c.method) << c.label;
    EXPECT_EQ(seen.path, "/echo?q=1") << c.label;
    EXPECT_EQ(seen.body, c.seen_body) << c.label;
    for (const auto& name : c.present) EXPECT_EQ(seen.headers.count(name), 1u) << c.label << ": " << name;
    for (const auto& name : c.absent) EXPECT_EQ(seen.headers.count(name), 0u) << c.label << ": " << name;
  }
}

TEST(SendHttp, HeadAsksForNoBodyAndDoesNotWaitForOne) {
  ReplayServer server;
  server.serve("/", text_reply(200, "a body the head announces"));
  auto started = std::chrono::steady_clock::now();
  auto response = send_http(HttpRequest{.method = "HEAD", .url = server.origin() + "/", .timeout = 5s});
  ASSERT_TRUE(response.has_value()) << response.error().message();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "");
  // A client that waited for the announced body would run into the 5 s time-out and fail above;
  // this bound also catches a shorter wait.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST(SendHttp, KeepsAtMostTheCapAndSaysWhenItCut) {
  struct Case {
    const char* label;
    std::size_t size;
    Framing framing;
    bool cut;
  };
  // The sizes sit on both sides of the cap. 1000 bytes fit the room exactly and are not cut; with
  // 1001 the last byte finds no room, so 1000 are kept and the transfer is ended. The chunked case
  // has no announced length, so the cap must work without the reservation made from it.
  const std::size_t cap = 1000;
  const std::vector<Case> cases = {
      {"under", cap - 1, Framing::ContentLength, false},
      {"exactly the cap", cap, Framing::ContentLength, false},
      {"one over", cap + 1, Framing::ContentLength, true},
      {"far over, no length announced", 4 * 1024 * 1024, Framing::Chunked, true},
  };
  for (const auto& c : cases) {
    ReplayServer server;
    server.serve("/", Reply{.chunks = testing::slices(std::string(c.size, 'x'), 64 * 1024), .framing = c.framing});
    auto response = send_http(HttpRequest{.url = server.origin() + "/", .body_cap = cap});
    // A cut body is a success: libcurl reports a write error, which send_http accepts because
    // `cut` is set.
    ASSERT_TRUE(response.has_value()) << c.label << ": " << response.error().message();
    EXPECT_EQ(response->body, std::string(std::min(c.size, cap), 'x')) << c.label;
    EXPECT_EQ(response->cut, c.cut) << c.label;
  }
}

TEST(SendHttp, TellsWhetherTheBodyKeptIsUtf8WhenAsked) {
  struct Case {
    const char* label;
    std::string body;
    std::size_t cap;
    bool check;
    std::optional<bool> utf8;
  };
  // Characters of two, three and four bytes, 14 bytes in all. Served one byte at a time, they can
  // be split between callbacks, so the check has to carry an unfinished character over. A cap of 4
  // keeps "caf" and the first byte of the next character, which makes the kept body invalid
  // although the full text is valid.
  const std::string text = "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80";
  const std::vector<Case> cases = {
      {"text, one byte a read", text, 1000, true, true},
      {"a byte that is not text", "a\xffb", 1000, true, false},
      {"a character cut at the cap", text, 4, true, false},
      {"not asked", text, 1000, false, std::nullopt},
  };
  for (const auto& c : cases) {
    ReplayServer server;
    server.serve("/", Reply{.chunks = testing::slices(c.body, 1), .framing = Framing::ContentLength});
    auto response = send_http(HttpRequest{.url = server.origin() + "/", .body_cap = c.cap, .check_utf8 = c.check});
    ASSERT_TRUE(response.has_value()) << c.label << ": " << response.error().message();
    EXPECT_EQ(response->body, c.body.substr(0, c.cap)) << c.label;
    // Compares optionals, so "not asked" (no value) cannot pass for "not UTF-8" (false).
    EXPECT_EQ(response->utf8, c.utf8) << c.label;
  }
}

// Each head starts a new header block: only the final response's headers are handed back.
TEST(SendHttp, HeadersAreThoseOfTheFinalHead) {
  // The interim head must leave no trace: its status is below 200, so it is not final, and the
  // next status line clears its headers. X-Final has blanks on both sides of its value and one
  // inside, and only the outer ones may go.
  RawReply interim(
      "HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n"
      "HTTP/1.1 200 OK\r\nX-Final:  two words \t\r\nX-Raw: caf\xc3\xa9\r\nX-Empty:\r\nContent-Length: 2\r\n\r\nok");
  auto response = send_http(HttpRequest{.url = interim.url()});
  ASSERT_TRUE(response.has_value()) << response.error().message();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "ok");
  EXPECT_EQ(header_of(*response, "X-Interim"), "(none)");
  EXPECT_EQ(header_of(*response, "X-Final"), "two words");
  EXPECT_EQ(header_of(*response, "X-Raw"), "caf\xc3\xa9") << "the bytes stay for the caller to check";
  EXPECT_EQ(header_of(*response, "X-Empty"), "");

  ReplayServer server;
  server.serve("/start", text_reply(302, "", {{"Location", "/final"}, {"X-Hop", "first"}}));
  // A 404 is still a response; an HTTP error status does not make send_http fail.
  server.serve("/final", text_reply(404, "no such thing", {{"X-Hop", "last"}}));
  auto followed = send_http(HttpRequest{.url = server.origin() + "/start", .redirects = Redirects::follow(10)});
  ASSERT_TRUE(followed.has_value()) << followed.error().message();
  EXPECT_EQ(followed->status, 404);
  EXPECT_EQ(followed->body, "no such thing");
  EXPECT_EQ(header_of(*followed, "X-Hop"), "last");
  EXPECT_EQ(header_of(*followed, "Location"), "(none)");
  EXPECT_EQ(followed->location, "") << "a followed redirect leaves nothing to follow";
}

TEST(SendHttp, RedirectsAreRefusedOrFollowedUpToTheLimit) {
  ReplayServer server;
  // /hop/N redirects N more times, then answers.
  server.route("/hop", [](const testing::SeenRequest& seen) {
    // The count is taken from the query: "/hop?left=3" gives 3 and redirects to "/hop?left=2",
    // down to 0, which answers 200.
    int left = std::stoi(seen.path.substr(seen.path.find('=') + 1));
    if (left == 0) return text_reply(200, "arrived");
    return text_reply(302, "moved", {{"Location", "/hop?left=" + std::to_string(left - 1)}});
  });
  const std::string start = server.origin() + "/hop?left=3";

  auto refused = send_http(HttpRequest{.url = start});
  ASSERT_TRUE(refused.has_value()) << refused.error().message();
  EXPECT_EQ(refused->status, 302);
  EXPECT_EQ(refused->body, "moved");
  // The field holds libcurl's absolute form of the target, while the header below keeps the
  // relative text that the server sent.
  EXPECT_EQ(refused->location, server.origin() + "/hop?left=2") << "the target made absolute";
  EXPECT_EQ(header_of(*refused, "Location"), "/hop?left=2");

  auto followed = send_http(HttpRequest{.url = start, .redirects = Redirects::follow(3)});
  ASSERT_TRUE(followed.has_value()) << followed.error().message();
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "arrived");

  // Three redirects are needed from here. With a limit of 2 the requests for left=3, 2 and 1 are
  // made, and the third redirect fails the call.
  auto too_many = send_http(HttpRequest{.url = start, .redirects = Redirects::follow(2)});
  ASSERT_FALSE(too_many.has_value());
  EXPECT_EQ(too_many.error().code, CURLE_TOO_MANY_REDIRECTS);
  EXPECT_EQ(too_many.error().at, FailedAt::Exchange) << "the last redirect's head is not the response";
  // One request when refused, four when followed to the end (left=3, 2, 1, 0), three when the
  // limit stopped it.
  EXPECT_EQ(server.seen().size(), 1u + 4u + 3u);
}

TEST(SendHttp, APinnedNameConnectsOnlyToItsAddresses) {
  ReplayServer server;
  server.serve("/", text_reply(200, "pinned"));
  const std::string name = "pinned.test.invalid";  // no resolver knows it: only the pin can take it anywhere
  // The pin holds for one host and port pair, so it must carry the same port as the URL.
  const auto port = static_cast<std::uint16_t>(server.port());
  std::vector<std::string> asked;
  HttpRequest request{.url = "http://" + name + ":" + std::to_string(port) + "/",
                      .proxy = ProxyUse::Never,
                      .pinned = PinnedHost{name, port, {"127.0.0.1"}},
                      .may_connect = [&](const sockaddr& address) {
                        // Runs inside send_http on the calling thread, so the captured vector
                        // needs no lock.
                        asked.push_back(address.sa_family == AF_INET ? "ipv4" : "other");
                        return true;
                      }};
  auto response = send_http(request);
  ASSERT_TRUE(response.has_value()) << response.error().message();
  EXPECT_EQ(response->body, "pinned");
  EXPECT_EQ(server.seen().front().header("Host"), name + ":" + std::to_string(port));
  EXPECT_EQ(asked, std::vector<std::string>{"ipv4"});

  // The same request again, with just the guard changed. Each call has its own libcurl handle, so
  // the first call's connection cannot be reused and the guard is asked anew.
  request.may_connect = [](const sockaddr&) { return false; };
  auto refused = send_http(request);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), DataErrorKind::Connect);
  // Still the one request from the first call.
  EXPECT_EQ(server.seen().size(), 1u) << "a refused connection sends nothing";
}

TEST(SendHttp, AHeadHookMayEndTheExchangeBeforeTheBody) {
  ReplayServer server;
  server.serve("/", text_reply(200, "never read", {{"X-Kind", "binary"}}));
  std::vector<long> heads;
  HttpRequest request{.url = server.origin() + "/", .on_head = [&](long status, const HeaderList& headers) {
                        heads.push_back(status);
                        // False here, as X-Kind has been collected by the time the hook is asked;
                        // were the headers still missing, the hook would let the body through and
                        // the test would fail.
                        return headers.empty();
                      }};
  auto response = send_http(request);
  // Stopping is no failure: the hook's refusal surfaces in libcurl as a write error, which
  // `stopped` marks as intended.
  ASSERT_TRUE(response.has_value()) << response.error().message();
  EXPECT_TRUE(response->stopped);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "");
  EXPECT_EQ(heads, std::vector<long>{200});
  EXPECT_EQ(header_of(*response, "X-Kind"), "binary");
}

TEST(SendHttp, FailuresSayHowFarTheExchangeGot) {
  ReplayServer server;
  server.serve("/late-head", Reply{.chunks = {"late"}, .head_delay = 1500ms});
  server.serve("/stalled-body", Reply{.chunks = {"first", "second"}, .stall_after = 1});
  struct Case {
    const char* label;
    std::string url;
    FailedAt at;
    DataErrorKind kind;
  };
  // The stalled body differs from the late head in one point: its final head has arrived, which
  // moves the failure from Exchange to Body. The ftp URL passes the set-up, since libcurl checks
  // the allowed protocols when the transfer starts, so it counts as Exchange and not Setup.
  const std::vector<Case> cases = {
      {"nothing listens", "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/", FailedAt::Exchange,
       DataErrorKind::Connect},
      {"no head in time", server.origin() + "/late-head", FailedAt::Exchange, DataErrorKind::Timeout},
      {"the body stalls", server.origin() + "/stalled-body", FailedAt::Body, DataErrorKind::Timeout},
      {"not http", "ftp://127.0.0.1/", FailedAt::Exchange, DataErrorKind::Unknown},
  };
  for (const auto& c : cases) {
    auto started = std::chrono::steady_clock::now();
    auto response = send_http(HttpRequest{.url = c.url, .timeout = 300ms});
    ASSERT_FALSE(response.has_value()) << c.label;
    EXPECT_EQ(response.error().at, c.at) << c.label;
    EXPECT_EQ(response.error().kind(), c.kind) << c.label << ": " << response.error().message();
    EXPECT_FALSE(response.error().text().empty()) << c.label;
    // Lies between the 300 ms time-out and the 1500 ms head delay, so a call that sat out the
    // delay would be noticed.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1200ms) << c.label;
  }
  server.release();
}

}  // namespace
}  // namespace zelkor::net
