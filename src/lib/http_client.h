#pragma once

// One-shot HTTP exchanges on libcurl's easy interface: the answer is read whole, up to a cap, on the calling
// thread. Answers handed over as they arrive go through curl_stream.h instead.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <curl/curl.h>

#include "lib/data_error.h"
#include "lib/transfer_error.h"

struct sockaddr;

namespace zelkor::net {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Whether libcurl follows redirects for this call. A caller that checks every hop itself (pinned addresses, an
// address guard, credentials bound to one origin) refuses them and follows the answer's location on its own.
class Redirects {
 public:
  // A redirect is the response; its target is in HttpResponse::location.
  static Redirects refuse() { return Redirects(Mode::Refuse, 0); }
  // Up to `limit` redirects over http and https are followed; one more fails the request.
  static Redirects follow(int limit) { return Redirects(Mode::Follow, limit); }

  bool followed() const { return m_mode == Mode::Follow; }
  int limit() const { return m_limit; }

 private:
  enum class Mode { Refuse, Follow };
  Redirects(Mode mode, int limit) : m_mode(mode), m_limit(limit) {}
  Mode m_mode;
  int m_limit;
};

enum class ProxyUse {
  Environment,  // http_proxy and the like apply, as libcurl reads them
  Never,        // always direct: a proxy would look the name up itself, past any pinned address
};

// The addresses that a host name is pinned to: libcurl connects only there and never looks the name up.
struct PinnedHost {
  std::string host;  // as the URL names it, without brackets
  std::uint16_t port = 0;
  std::vector<std::string> addresses;  // numeric; IPv6 without brackets
};

struct HttpRequest {
  std::string method = "GET";  // sent as it is; HEAD asks for no body
  std::string url;
  // Sent in this order, an empty value too. libcurl adds no Content-Type or Expect of its own to a body.
  HeaderList headers;
  // Sent as it is, with any method. A POST without one sends an empty body.
  std::optional<std::string> body;
  std::chrono::milliseconds timeout{30'000};  // the whole exchange, connecting included
  Redirects redirects = Redirects::refuse();
  std::size_t body_cap = std::numeric_limits<std::size_t>::max();
  ProxyUse proxy = ProxyUse::Environment;
  std::optional<PinnedHost> pinned;
  // Asked with each address that libcurl is about to connect to; false refuses the connection.
  std::function<bool(const sockaddr& address)> may_connect;
  // Asked once the final response head is complete; false ends the exchange there, its body unread.
  std::function<bool(long status, const HeaderList& headers)> on_head;
  // Whether to tell if the body kept is UTF-8 (HttpResponse::utf8), checked piece by piece as it arrives, so a
  // large body needs no second pass over memory.
  bool check_utf8 = false;
};

struct HttpResponse {
  long status = 0;
  // Of the final head (not of a redirect followed or an interim 1xx), in arrival order: names as sent, values
  // without the line break and the blanks around them.
  HeaderList headers;
  std::string body;      // at most body_cap bytes
  bool cut = false;      // more than body_cap arrived; the rest was not read
  bool stopped = false;  // on_head ended the exchange
  std::string location;  // the absolute target of a redirect that was not followed
  // Whether `body` is UTF-8, when the request asked (check_utf8).
  std::optional<bool> utf8;
};

// How far an exchange got before it failed, so that each caller words the failure its own way.
enum class FailedAt {
  Setup,     // the client could not be set up; nothing was sent
  Exchange,  // no final response head: name, connect, TLS, time-out, or a redirect hop that failed
  Body,      // the final head came, then reading the body failed
};

struct HttpFailure {
  FailedAt at = FailedAt::Exchange;
  CURLcode code = CURLE_OK;
  std::string detail;  // libcurl's own text for this failure; may be empty

  DataErrorKind kind() const { return transfer_error_kind(code); }
  std::string text() const { return transfer_error_text(code, detail); }
  std::string message() const { return transfer_error_message(code, detail); }
};

// Scheme, host (lower case) and port (the scheme's default when the URL names none) of an http(s) URL: what
// decides whether a credential or a caller's header may go to a redirect's target.
struct Origin {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;
  // "scheme://host", with ":port" only when it is not the scheme's default.
  std::string text() const;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(std::string_view url);

// 301, 302, 303, 307 and 308: the answers whose Location a client follows.
bool is_redirect(long status);

// As browsers do: after a 303 (but for HEAD), and after a 301 or 302 answering a POST, the next hop is a GET
// without the body. Any other redirect repeats the method and the body.
bool redirect_turns_to_get(long status, std::string_view method);

// Runs one exchange on the calling thread, all of it under the request's time-out.
std::expected<HttpResponse, HttpFailure> send_http(const HttpRequest& request);

// libcurl's process-wide set-up, done once; every client calls it before its first handle.
void ensure_curl_ready();

}  // namespace zelkor::net
