#include "web_fetch/page_fetch.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "lib/testing/fakes.h"

namespace zelkor::web_fetch {
namespace {

using namespace std::chrono_literals;

const IpAddress kStandInPublic = IpAddress::v4_of(127, 0, 0, 2);
const IpAddress kLoopback = IpAddress::v4_of(127, 0, 0, 1);

// Loopback is private by rule; under this policy 127.0.0.2 plays a public web site.
bool test_policy(const IpAddress& address) {
  return address == kStandInPublic || is_public_ip(address);
}

// Resolver backed by a map, with a lookup count per host and an optional delay. A lookup can run
// on a different thread from the test and outlast the fetch that began it, so both maps are
// guarded by the mutex.
class MapResolver : public net::HostResolver {
 public:
  // Adding a host again replaces its list. An empty list is not the same as an unknown host:
  // lookup then succeeds with no addresses instead of returning an error.
  void add(std::string host, std::vector<IpAddress> addresses) {
    std::lock_guard lock(m_mutex);
    m_hosts[std::move(host)] = std::move(addresses);
  }
  // Written without the lock, so set it before a fetch can start a lookup.
  void delay(std::chrono::milliseconds wait) { m_delay = wait; }
  int calls(const std::string& host) {
    std::lock_guard lock(m_mutex);
    // The map's operator[] creates a zero entry, so a host that was never looked up reports 0.
    return m_calls[host];
  }
  std::expected<std::vector<std::string>, std::string> lookup(const std::string& host) override {
    {
      // Counted before the delay, so a lookup that the caller gives up on still shows. The inner
      // scope drops the lock before the sleep; otherwise a slow lookup would block calls() and
      // add().
      std::lock_guard lock(m_mutex);
      ++m_calls[host];
    }
    if (m_delay.count() > 0) std::this_thread::sleep_for(m_delay);
    std::lock_guard lock(m_mutex);
    auto found = m_hosts.find(host);
    if (found == m_hosts.end()) return std::unexpected("Name or service not known");
    std::vector<std::string> texts;
    for (const auto& address : found->second) texts.push_back(to_string(address));
    return texts;
  }

 private:
  std::mutex m_mutex;
  std::map<std::string, std::vector<IpAddress>> m_hosts;
  std::map<std::string, int> m_calls;
  std::chrono::milliseconds m_delay{0};
};

// An HTTP server on one loopback address with an ephemeral port, stopped with the object.
class LoopbackServer {
 public:
  explicit LoopbackServer(const char* address) : m_address(address) {}
  ~LoopbackServer() { stop(); }
  // Register handlers before start(): the server thread reads the handler tables while it serves.
  httplib::Server& routes() { return m_server; }
  void start() {
    // Binding happens on the calling thread, so the port is known when start() returns. Only the
    // accept loop moves to the new thread.
    m_port = m_server.bind_to_any_port(m_address);
    // A failed ASSERT leaves start() but not the calling test. No thread exists then, and stop()
    // copes because it checks joinable().
    ASSERT_GT(m_port, 0);
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    // Waits at most 200 × 5 ms = 1 s for the accept loop. Without the wait, a quick stop() could
    // come before the server is running and have nothing to stop, leaving join() waiting.
    for (int i = 0; i < 200 && !m_server.is_running(); ++i) std::this_thread::sleep_for(5ms);
  }
  void stop() {
    // The order matters: stopping makes listen_after_bind return, which lets join() finish. The
    // join must be over before m_server is destroyed, because the thread uses it.
    m_server.stop();
    if (m_thread.joinable()) m_thread.join();
  }
  int port() const { return m_port; }

 private:
  std::string m_address;
  httplib::Server m_server;
  std::thread m_thread;
  int m_port = 0;
};

// Answers every connection with fixed bytes, for responses that the HTTP server library would tidy up
// (no Content-Type, raw header bytes). Serves at most a few connections and stops with the object.
class RawServer {
 public:
  explicit RawServer(std::string response) : m_response(std::move(response)) {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(0x7F000002);
    bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Once listen returns, the kernel queues connections by itself, so a client may connect before
    // the thread reaches accept4. That is why there is no readiness wait as in LoopbackServer.
    listen(m_fd, 4);
    socklen_t length = sizeof address;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
  }
  ~RawServer() {
    m_stop = true;
    // Join before close, so that serve() never polls a descriptor that is already closed or has
    // been reused for something else.
    m_thread.join();
    close(m_fd);
  }
  int port() const { return m_port; }

 private:
  void serve() {
    // Ends after four accepted connections or when m_stop is set. Idle polls do not count towards
    // the four.
    for (int served = 0; served < 4 && !m_stop;) {
      pollfd waiting{m_fd, POLLIN, 0};
      // The 50 ms timeout makes the loop look at m_stop regularly, so the destructor does not hang
      // when no client comes.
      if (poll(&waiting, 1, 50) <= 0) continue;
      int client = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      ++served;
      std::string request;
      char buffer[4096];
      // The request head is read before answering, for at most 2 s. Closing a socket with unread
      // input can reset the connection and cost the client the response.
      auto until = Clock::now() + 2s;
      while (request.find("\r\n\r\n") == std::string::npos && Clock::now() < until) {
        pollfd readable{client, POLLIN, 0};
        if (poll(&readable, 1, 50) <= 0) continue;
        auto got = read(client, buffer, sizeof buffer);
        if (got <= 0) break;
        // The blank line that ends the head may be split between two reads, so the search runs
        // over the collected text and not over one buffer.
        request.append(buffer, static_cast<std::size_t>(got));
      }
      // No SIGPIPE when the client gives up before the whole answer is written.
      (void)!send(client, m_response.data(), m_response.size(), MSG_NOSIGNAL);
      close(client);
    }
  }
  std::string m_response;
  int m_fd = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// Gives each test its own resolver, options and connection log. Tests may add hosts or change
// options after SetUp, as long as they do so before the fetch that needs them.
class WebFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resolver = std::make_shared<MapResolver>();
    resolver->add("pub.test", {kStandInPublic});
    options.policy = test_policy;
    options.resolver = resolver;
    // The callback captures the fixture and may be called off the test thread, so it takes the
    // mutex before appending.
    options.on_connect = [this](const IpAddress& address) {
      std::lock_guard lock(mutex);
      connections.push_back(to_string(address));
    };
  }

  std::vector<std::string> connected() {
    // Returns a copy made under the lock, so an assertion compares a stable list.
    std::lock_guard lock(mutex);
    return connections;
  }

  // The URL carries the name and not the address, which forces the fetch through the resolver and
  // the policy.
  std::string pub(int port, const std::string& path) { return "http://pub.test:" + std::to_string(port) + path; }

  std::shared_ptr<MapResolver> resolver;
  FetchOptions options;
  std::mutex mutex;
  std::vector<std::string> connections;
};

TEST_F(WebFetchTest, PinsTheConnectionToTheCheckedAddressAndSendsOnlyTheFixedHeaders) {
  LoopbackServer site("127.0.0.2");
  httplib::Headers seen;
  site.routes().Get("/page", [&](const httplib::Request& request, httplib::Response& response) {
    // The copy is made before the answer goes out, and the test reads it after web_fetch has
    // returned with that answer.
    seen = request.headers;
    response.set_content("<h1>Hi</h1>", "text/html; charset=utf-8");
  });
  site.start();

  // "pub.test" exists only in the test resolver, so reaching the site proves the pin was used.
  auto page = web_fetch(pub(site.port(), "/page"), std::nullopt, options);
  ASSERT_TRUE(page.has_value()) << page.error();
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->final_url, pub(site.port(), "/page"));
  EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
  EXPECT_EQ(page->body, "<h1>Hi</h1>");
  EXPECT_FALSE(page->truncated);
  // One lookup and one socket: the name is not resolved a second time between the check and the
  // connection.
  EXPECT_EQ(resolver->calls("pub.test"), 1);
  EXPECT_EQ(connected(), std::vector<std::string>{"127.0.0.2"});

  std::map<std::string, std::string> sent;
  // The server library adds these four entries to the request headers itself; the client did not
  // send them. What is left is compared as a whole map, so an additional header fails the test
  // just as a missing one does.
  for (const auto& [name, value] : seen)
    if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" && name != "LOCAL_PORT")
      sent[name] = value;
  EXPECT_EQ(sent, (std::map<std::string, std::string>{
                      {"Host", "pub.test:" + std::to_string(site.port())},
                      {"User-Agent", "ZelkorAgentStudio/1.0 (+https://zelkor.example) page-reader"},
                      {"Accept",
                       "text/html,application/xhtml+xml,text/plain;q=0.9,text/markdown;q=0.9,application/json;q=0.8,"
                       "*/*;q=0.3"},
                  }));
}

TEST_F(WebFetchTest, RefusesANameWithOnePrivateAddressAmongPublicOnes) {
  // The acceptable address comes first, so a fetch that only looked at the first entry, or picked
  // the good one, would get past the check and fail this test.
  resolver->add("mixed.test", {kStandInPublic, kLoopback});
  resolver->add("v6.test", {IpAddress::v4_of(8, 8, 8, 8), *parse_ip_literal("::ffff:10.0.0.1")});
  for (const char* host : {"mixed.test", "v6.test"}) {
    auto page = web_fetch(std::string("http://") + host + "/", std::nullopt, options);
    ASSERT_FALSE(page.has_value()) << host;
    EXPECT_EQ(page.error(), std::string(host) + " is a local or private address; only public web pages can be read.");
  }
  EXPECT_TRUE(connected().empty());
}

TEST_F(WebFetchTest, ReportsAnUnresolvableName) {
  // Two different outcomes must give the same sentence: "nowhere.test" makes lookup return an
  // error, while "empty.test" makes it succeed with no addresses. The resolver's own error text
  // does not appear in the message.
  resolver->add("empty.test", {});
  for (const char* host : {"nowhere.test", "empty.test"}) {
    auto page = web_fetch(std::string("https://") + host + "/", std::nullopt, options);
    ASSERT_FALSE(page.has_value());
    EXPECT_EQ(page.error(), std::string("Could not resolve ") + host + ".");
  }
}

TEST_F(WebFetchTest, IgnoresProxyVariables) {
  LoopbackServer site("127.0.0.2");
  site.routes().Get(
      "/", [](const httplib::Request&, httplib::Response& response) { response.set_content("direct", "text/plain"); });
  site.start();
  std::atomic<int> proxied{0};
  LoopbackServer proxy("127.0.0.2");
  // The pre-routing handler answers any path and counts it. The proxy really works and sits on an
  // admitted address, so a fetch that used it would return "via proxy" instead of failing
  // unnoticed.
  proxy.routes().set_pre_routing_handler([&](const httplib::Request&, httplib::Response& response) {
    ++proxied;
    response.set_content("via proxy", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });
  proxy.start();

  std::string proxy_url = "http://127.0.0.2:" + std::to_string(proxy.port());
  const char* names[] = {"http_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"};
  for (const char* name : names) setenv(name, proxy_url.c_str(), 1);
  auto page = web_fetch(pub(site.port(), "/"), std::nullopt, options);
  // Environment variables belong to the whole process. They are cleared before the first ASSERT,
  // which could return early and leave them set for later tests.
  for (const char* name : names) unsetenv(name);

  ASSERT_TRUE(page.has_value()) << page.error();
  EXPECT_EQ(page->body, "direct");
  EXPECT_EQ(proxied.load(), 0);
}

TEST_F(WebFetchTest, FollowsFiveRedirectsAndRefusesTheSixth) {
  LoopbackServer site("127.0.0.2");
  std::atomic<int> requests{0};
  // /hop/N redirects N more times (relative Location), then answers.
  site.routes().Get(R"(/hop/(\d+))", [&](const httplib::Request& request, httplib::Response& response) {
    ++requests;
    int left = std::stoi(request.matches[1]);
    if (left == 0) return response.set_content("arrived", "text/plain");
    // Odd counts answer 302 and even counts 307, so one chain covers both codes.
    response.status = left % 2 ? 302 : 307;
    response.set_header("Location", "/hop/" + std::to_string(left - 1));
  });
  site.start();

  auto five = web_fetch(pub(site.port(), "/hop/5"), std::nullopt, options);
  ASSERT_TRUE(five.has_value()) << five.error();
  EXPECT_EQ(five->body, "arrived");
  EXPECT_EQ(five->final_url, pub(site.port(), "/hop/0"));
  // Starting at /hop/5 the paths are 5, 4, 3, 2, 1 and 0: five redirects plus the final answer
  // make six requests.
  EXPECT_EQ(requests.load(), 6);
  EXPECT_EQ(resolver->calls("pub.test"), 6) << "every hop resolves and checks the name again";

  // Both fetches share the counter, so it restarts here.
  requests = 0;
  // The leading space shows that the error quotes the URL exactly as the caller passed it,
  // although the fetch itself accepts the padded form.
  const std::string six_url = " " + pub(site.port(), "/hop/6");
  auto six = web_fetch(six_url, std::nullopt, options);
  ASSERT_FALSE(six.has_value());
  EXPECT_EQ(six.error(), "Too many redirects (more than 5) reading " + six_url + ".");
  // The requests are /hop/6 down to /hop/1. The sixth response is one redirect too many, so /hop/0
  // is never asked for.
  EXPECT_EQ(requests.load(), 6);
}

TEST_F(WebFetchTest, RefusesARedirectToAPrivateAddressBeforeConnecting) {
  std::atomic<int> private_hits{0};
  LoopbackServer inside("127.0.0.1");
  // A real listener on the private address makes a missed check visible: a request to any path
  // would raise the counter.
  inside.routes().set_pre_routing_handler([&](const httplib::Request&, httplib::Response& response) {
    ++private_hits;
    response.set_content("secret", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });
  inside.start();
  resolver->add("intranet.test", {kLoopback});
  // The rebinding case: a name that answered publicly on the first hop answers privately on the next.
  resolver->add("rebind.test", {kLoopback});

  LoopbackServer site("127.0.0.2");
  std::string inside_port = std::to_string(inside.port());
  site.routes().Get(R"(/to/(.+))", [&](const httplib::Request& request, httplib::Response& response) {
    response.status = 302;
    response.set_header("Location", request.matches[1].str());
  });
  site.start();

  // The host column is the form shown in the error, after numeric spellings are normalised.
  // 2130706433 is 127 × 2^24 + 1, and in 0x7f.1 the last part fills the remaining 24 bits, so both
  // mean 127.0.0.1.
  struct Case {
    std::string location;
    std::string host;
  } cases[] = {
      {"http://intranet.test:" + inside_port + "/", "intranet.test"},
      {"http://rebind.test:" + inside_port + "/", "rebind.test"},
      {"http://127.0.0.1:" + inside_port + "/", "127.0.0.1"},
      {"http://2130706433:" + inside_port + "/", "127.0.0.1"},
      {"http://0x7f.1:" + inside_port + "/", "127.0.0.1"},
      {"http://[::ffff:127.0.0.1]:" + inside_port + "/", "[::ffff:127.0.0.1]"},
      {"http://[::1]:" + inside_port + "/", "[::1]"},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so the log holds just the connection to the redirecting site and none
    // to the target.
    connections.clear();
    auto page = web_fetch(pub(site.port(), "/to/" + c.location), std::nullopt, options);
    ASSERT_FALSE(page.has_value()) << c.location;
    EXPECT_EQ(page.error(), c.host + " is a local or private address; only public web pages can be read.");
    EXPECT_EQ(connected(), std::vector<std::string>{"127.0.0.2"}) << c.location;
  }
  EXPECT_EQ(private_hits.load(), 0);
}

TEST_F(WebFetchTest, RedirectsNeedAUsableLocation) {
  LoopbackServer site("127.0.0.2");
  // 304 lies in the 3xx range but brings no Location here. It is reported as a broken redirect and
  // not returned as a page.
  site.routes().Get("/not-modified",
                    [](const httplib::Request&, httplib::Response& response) { response.status = 304; });
  site.routes().Get("/ftp", [](const httplib::Request&, httplib::Response& response) {
    response.status = 301;
    // A redirect target goes through the same scheme rule as a URL typed by the caller and gives
    // the same sentence.
    response.set_header("Location", "ftp://files.example.com/x");
  });
  site.routes().Get("/broken", [](const httplib::Request&, httplib::Response& response) {
    response.status = 302;
    response.set_header("Location", "http://[::zz]/");
  });
  site.start();

  struct Case {
    const char* path;
    const char* error;
  } cases[] = {
      {"/not-modified", "pub.test redirected without a Location header."},
      {"/ftp", "Only http and https pages can be read, not ftp."},
      {"/broken", "pub.test redirected to an invalid URL."},
  };
  for (const auto& c : cases) {
    auto page = web_fetch(pub(site.port(), c.path), std::nullopt, options);
    ASSERT_FALSE(page.has_value()) << c.path;
    EXPECT_EQ(page.error(), c.error) << c.path;
  }

  // The Location value contains raw non-ASCII bytes. Such a header counts as absent, hence the
  // same message as for a redirect without one.
  RawServer raw("HTTP/1.1 302 Found\r\nLocation: /caf\xC3\xA9\r\nContent-Length: 0\r\n\r\n");
  auto page = web_fetch(pub(raw.port(), "/"), std::nullopt, options);
  ASSERT_FALSE(page.has_value());
  EXPECT_EQ(page.error(), "pub.test redirected without a Location header.");
}

TEST_F(WebFetchTest, ReturnsErrorStatusesAsResults) {
  LoopbackServer site("127.0.0.2");
  site.routes().Get("/missing", [](const httplib::Request&, httplib::Response& response) {
    response.status = 404;
    response.set_content("<p>gone</p>", "text/html");
  });
  site.routes().Get("/broken", [](const httplib::Request&, httplib::Response& response) {
    response.status = 500;
    response.set_content("<p>oops</p>", "text/html");
  });
  site.start();
  // An HTTP error status is still a successful fetch: the caller gets the status and the body, and
  // the error branch is kept for pages that could not be read.
  for (auto [path, status, body] : {std::tuple{"/missing", 404, "<p>gone</p>"}, {"/broken", 500, "<p>oops</p>"}}) {
    auto page = web_fetch(pub(site.port(), path), std::nullopt, options);
    ASSERT_TRUE(page.has_value()) << page.error();
    EXPECT_EQ(page->status, status);
    EXPECT_EQ(page->body, body);
  }
}

TEST_F(WebFetchTest, ChecksTheMediaTypeBeforeReadingTheBody) {
  LoopbackServer site("127.0.0.2");
  std::atomic<bool> body_read{false};
  site.routes().Get("/latin1", [](const httplib::Request&, httplib::Response& response) {
    // 0xE9 is "é" in Latin-1, but in UTF-8 it opens a three-byte sequence that never completes, so
    // it becomes one U+FFFD.
    response.set_content(std::string("caf\xE9"), "text/html; charset=ISO-8859-1");
  });
  site.routes().Get("/image", [&](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("Image/PNG; q=1", [&](size_t, httplib::DataSink& sink) {
      body_read = true;
      sink.write("\x89PNG", 4);
      sink.done();
      return true;
    });
  });
  site.start();

  auto latin = web_fetch(pub(site.port(), "/latin1"), std::nullopt, options);
  ASSERT_TRUE(latin.has_value()) << latin.error();
  EXPECT_EQ(latin->content_type, "text/html; charset=ISO-8859-1");
  EXPECT_EQ(latin->body, "caf\xEF\xBF\xBD") << "decoded as UTF-8 whatever the charset says";

  auto image = web_fetch(pub(site.port(), "/image"), std::nullopt, options);
  ASSERT_FALSE(image.has_value());
  // The message names the media type with the server's capitals but without the parameter "; q=1".
  EXPECT_EQ(image.error(), pub(site.port(), "/image") + " is Image/PNG, not a readable page.");

  // A response without a Content-Type is read as a page, and the field stays empty instead of
  // getting a made-up default.
  RawServer untyped("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nplain");
  auto none = web_fetch(pub(untyped.port(), "/"), std::nullopt, options);
  ASSERT_TRUE(none.has_value()) << none.error();
  EXPECT_EQ(none->content_type, std::nullopt);
  EXPECT_EQ(none->body, "plain");

  // The value starts with "image/", yet the body is returned: since the header counts as absent,
  // the media type check has nothing to refuse.
  RawServer odd("HTTP/1.1 200 OK\r\nContent-Type: image/p\xC3\xA9ng\r\nContent-Length: 2\r\n\r\nok");
  auto unusable = web_fetch(pub(odd.port(), "/"), std::nullopt, options);
  ASSERT_TRUE(unusable.has_value()) << unusable.error();
  EXPECT_EQ(unusable->content_type, std::nullopt) << "a header with raw bytes counts as absent";
}

TEST_F(WebFetchTest, AResponseHeaderTooLargeIsSaidSo) {
  // 150 × 1024 = 153,600 padding bytes go well past the 100 KB limit on the header, so the fetch
  // fails with a sentence of its own instead of a general read error.
  RawServer huge("HTTP/1.1 200 OK\r\nX-Padding: " + std::string(150 * 1024, 'a') +
                 "\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok");
  auto page = web_fetch(pub(huge.port(), "/"), std::nullopt, options);
  ASSERT_FALSE(page.has_value());
  EXPECT_EQ(page.error(), "Could not read pub.test: the server's response header is too large (more than 100 KB).");
}

// Case, surrounding blanks and anything after ";" do not matter, but the type must match in full:
// "application/json5" and "texts/html" fail. An empty value is not readable here, whereas
// web_fetch accepts a response that has no such header.
TEST(ReadableContentType, Table) {
  struct Case {
    const char* value;
    bool readable;
  } cases[] = {
      {"text/html", true},
      {"TEXT/Plain; charset=utf-8", true},
      {"  text/markdown ;x", true},
      {"application/json", true},
      {"application/ld+json", true},
      {"application/xml", true},
      {"application/rss+xml", true},
      {"application/atom+xml", true},
      {"application/xhtml+xml", true},
      {"image/png", false},
      {"application/octet-stream", false},
      {"application/pdf", false},
      {"", false},
      {" ; charset=utf-8", false},
      {"application/json5", false},
      {"texts/html", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_readable_content_type(c.value), c.readable) << c.value;
}

// Zero does not mean unlimited; like 1, it is raised to 16,384. 16,385 passes unchanged, which
// pins the lower edge, and values above 4,194,304 come down to it.
TEST(ByteCap, ClampsTheRequestedCap) {
  struct Case {
    std::optional<std::uint64_t> requested;
    std::size_t cap;
  } cases[] = {
      {std::nullopt, 1'048'576},
      {0, 16'384},
      {1, 16'384},
      {16'384, 16'384},
      {16'385, 16'385},
      {4'194'304, 4'194'304},
      {10'000'000, 4'194'304},
      {UINT64_MAX, 4'194'304},
  };
  for (const auto& c : cases) EXPECT_EQ(byte_cap(c.requested), c.cap);
}

// The number of marks depends on where a sequence stops being valid. E2 82 is a proper start and
// gives one mark; A0 cannot follow ED, so ED A0 80 gives three; C0 is never valid, so C0 AF gives
// two. With truncated set, marks at the end are dropped, including both from FF FE.
TEST(DecodeBody, ReplacesMalformedSequencesAndTrimsACutCharacter) {
  struct Case {
    // Some literals are split in two because a hex escape takes in following hex digits: "\xFFb"
    // would be read as one oversized escape.
    std::string bytes;
    bool truncated;
    std::string text;
  } cases[] = {
      {"plain", false, "plain"},
      {"caf\xC3\xA9", false, "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       false,
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x82", false, "\xEF\xBF\xBD"},  // one mark for a cut three-byte sequence
      {"\xF0\x9F\x98", true, ""},           // cut at the cap: no mark
      {"ok\xE2\x82", true, "ok"},
      {"ok\xFF\xFE", true, "ok"},
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogates are not UTF-8
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // over-long form
      {"x\xEF\xBF\xBD", false, "x\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_body(c.bytes, c.truncated), c.text);
}

TEST_F(WebFetchTest, CapsTheBodyThroughTheCommand) {
  LoopbackServer site("127.0.0.2");
  site.routes().Get("/big", [](const httplib::Request&, httplib::Response& response) {
    // 20,000 lies between the smallest cap and the default, so the same page is cut for maxBytes 0
    // or 1 and whole for null.
    response.set_content(std::string(20'000, 'x'), "text/plain");
  });
  site.routes().Get("/exact", [](const httplib::Request&, httplib::Response& response) {
    // A body of exactly the cap's size must not be reported as truncated.
    response.set_content(std::string(16'384, 'y'), "text/plain");
  });
  site.routes().Get("/split", [](const httplib::Request&, httplib::Response& response) {
    // The two bytes of "é" straddle the cap of 16,384.
    response.set_content(std::string(16'383, 'a') + "\xC3\xA9" + std::string(100, 'b'), "text/plain");
  });
  site.routes().Get("/streamed", [](const httplib::Request&, httplib::Response& response) {
    // A chunked response announces no total length, so the cap has to act while the body is read.
    // At 1,000 bytes a chunk, a cap of 30,000 is reached after 30 of the 100 chunks.
    response.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
      if (offset >= 100'000) {
        sink.done();
        return true;
      }
      std::string chunk(1000, 'z');
      return sink.write(chunk.data(), chunk.size());
    });
  });
  site.start();

  CommandTable table;
  // The options are bound into the command, so these calls reach the fixture's resolver and policy
  // although the JSON arguments carry only the URL and the cap.
  table.add(web_fetch_command(options));
  testing::FakeEnv env;
  struct Case {
    const char* path;
    // Held as Json so that a case can pass null, which has the same effect as leaving the argument
    // out.
    Json max_bytes;
    // For /split, the 16,384 kept bytes are 16,383 letters and the first byte of "é". That byte
    // decodes to U+FFFD and is trimmed, leaving 16,383.
    std::size_t length;
    bool truncated;
  } cases[] = {
      {"/big", 1, 16'384, true},           {"/big", 0, 16'384, true},         {"/big", nullptr, 20'000, false},
      {"/big", 20'000, 20'000, false},     {"/exact", 16'384, 16'384, false}, {"/split", 16'384, 16'383, true},
      {"/streamed", 30'000, 30'000, true},
  };
  for (const auto& c : cases) {
    auto result = testing::invoke(table, "web_fetch",
                                  Json{{"url", pub(site.port(), c.path)}, {"maxBytes", c.max_bytes}}, env.env);
    ASSERT_TRUE(result.has_value()) << c.path << ": " << result.error();
    const Json& page = *result;
    EXPECT_EQ(page["body"].get<std::string>().size(), c.length) << c.path << " " << c.max_bytes;
    EXPECT_EQ(page["truncated"], c.truncated) << c.path << " " << c.max_bytes;
    EXPECT_EQ(page["body"].get<std::string>().find("\xEF\xBF\xBD"), std::string::npos) << c.path;
    EXPECT_EQ(page["status"], 200);
    EXPECT_EQ(page["contentType"], "text/plain");
    EXPECT_EQ(page["finalUrl"], pub(site.port(), c.path));
  }
}

TEST_F(WebFetchTest, TheDeadlineCoversResolutionTheResponseHeadAndTheBody) {
  // Declared before the server, so it outlives the handler threads that read it.
  std::atomic<bool> release{false};
  auto stall = [&] {
    // Holds a handler for up to 300 × 10 ms = 3 s, far beyond the 300 ms limit. It polls the flag
    // so that server shutdown need not wait the full time.
    for (int i = 0; i < 300 && !release; ++i) std::this_thread::sleep_for(10ms);
  };
  LoopbackServer site("127.0.0.2");
  site.routes().Get("/slow-head", [&](const httplib::Request&, httplib::Response& response) {
    stall();
    response.set_content("late", "text/plain");
  });
  site.routes().Get("/slow-body", [&](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("text/plain", [&](size_t offset, httplib::DataSink& sink) {
      // The first chunk goes out at once and the stall begins with the second call. The head and
      // some text have then arrived, so the deadline must strike during the body.
      if (offset > 0) stall();
      sink.write("first part ", 11);
      if (offset > 0) sink.done();
      return true;
    });
  });
  site.start();

  auto slow_resolver = std::make_shared<MapResolver>();
  slow_resolver->add("pub.test", {kStandInPublic});
  // Longer than the 1,200 ms bound checked below, so a fetch that waited for the lookup to finish
  // would fail the test.
  slow_resolver->delay(1500ms);

  options.limit = 300ms;
  struct Case {
    const char* label;
    std::string url;
    std::shared_ptr<net::HostResolver> resolver;
  } cases[] = {
      {"name lookup", pub(site.port(), "/slow-head"), slow_resolver},
      {"response head", pub(site.port(), "/slow-head"), resolver},
      {"body", pub(site.port(), "/slow-body"), resolver},
  };
  for (const auto& c : cases) {
    options.resolver = c.resolver;
    auto started = Clock::now();
    auto page = web_fetch(c.url, std::nullopt, options);
    auto took = Clock::now() - started;
    ASSERT_FALSE(page.has_value()) << c.label;
    EXPECT_EQ(page.error(), "Timed out after 0.3 s reading " + c.url + ".") << c.label;
    // The bound leaves slack above the 300 ms limit for slow machines but stays below the shortest
    // delay of 1,500 ms.
    EXPECT_LT(took, 1200ms) << c.label;
  }
  // Frees handlers still stalling before the server's destructor joins its thread. If an ASSERT
  // returns earlier, the stall runs out by itself.
  release = true;
}

TEST_F(WebFetchTest, ReportsAnUnreachableHostWithTheClientsCause) {
  // A port on the stand-in address that nothing listens on.
  int port;
  {
    LoopbackServer closed("127.0.0.2");
    closed.start();
    // Copied while the server exists. Leaving the scope closes the listener, so the port was free
    // a moment ago and now refuses connections.
    port = closed.port();
  }
  auto page = web_fetch(pub(port, "/"), std::nullopt, options);
  ASSERT_FALSE(page.has_value());
  // The cause after the prefix is the HTTP client's wording, so the test checks only that some
  // text follows.
  EXPECT_TRUE(page.error().starts_with("Could not reach pub.test: ")) << page.error();
  EXPECT_GT(page.error().size(), std::string("Could not reach pub.test: ").size());
}

TEST(WebFetchCommand, ReportsUrlRuleFailuresAsTheSentences) {
  CommandTable table;
  // Default options are enough because the URL rules decide these cases; no test server or
  // resolver is involved.
  table.add(web_fetch_command());
  testing::FakeEnv env;
  struct Case {
    const char* url;
    const char* error;
  } cases[] = {
      {"example.com", "'example.com' is not a valid URL."},
      {"ftp://example.com/", "Only http and https pages can be read, not ftp."},
      {"https://user:pw@example.com/", "URLs with embedded credentials are not allowed."},
  };
  for (const auto& c : cases) {
    auto result = testing::invoke(table, "web_fetch", Json{{"url", c.url}}, env.env);
    ASSERT_FALSE(result.has_value()) << c.url;
    EXPECT_EQ(result.error(), c.error);
  }
  // The URL is acceptable here, so the failure comes from the text given for the numeric maxBytes.
  // Only the failure is checked, not its wording.
  auto wrong = testing::invoke(table, "web_fetch", Json{{"url", "https://example.com/"}, {"maxBytes", "big"}}, env.env);
  EXPECT_FALSE(wrong.has_value());
}

}  // namespace
}  // namespace zelkor::web_fetch
