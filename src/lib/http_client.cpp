#include "lib/http_client.h"

#include <sys/mman.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "lib/text.h"
#include "lib/text_utf8.h"

namespace zelkor::net {
namespace {

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderLines = std::unique_ptr<curl_slist, ListDeleter>;

// State of one exchange, shared with libcurl's callbacks.
struct Exchange {
  const HttpRequest* request = nullptr;
  CURL* easy = nullptr;
  HttpResponse response;
  bool location_seen = false;  // in the head being read
  bool final_head = false;
  bool sized = false;
  text::Utf8Check utf8;
};

std::string_view header_value(std::string_view raw) {
  while (!raw.empty() && (raw.back() == '\n' || raw.back() == '\r')) raw.remove_suffix(1);
  // Only the blanks of HTTP's optional white space go: other bytes stay, so that checks of the value see them.
  while (!raw.empty() && (raw.front() == ' ' || raw.front() == '\t')) raw.remove_prefix(1);
  while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t')) raw.remove_suffix(1);
  return raw;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const size_t length = size * count;
  std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    // A new head: a redirect or an interim 1xx came before, and only the final response's headers count.
    exchange.response.headers.clear();
    exchange.location_seen = false;
    exchange.final_head = false;
    return length;
  }
  if (exchange.final_head) return length;  // trailers after the body are not headers of the response
  if (text::trim_ascii(line).empty()) {
    long code = 0;
    curl_easy_getinfo(exchange.easy, CURLINFO_RESPONSE_CODE, &code);
    // A redirect that libcurl goes on to follow is not the response: a failure on the next hop is a failed
    // request, not a body that could not be read.
    const bool followed = exchange.request->redirects.followed() && code >= 300 && code < 400 && exchange.location_seen;
    if (code < 200 || followed) return length;
    exchange.final_head = true;
    if (exchange.request->on_head && !exchange.request->on_head(code, exchange.response.headers)) {
      exchange.response.stopped = true;
      return 0;  // ends the transfer; the body is never read
    }
    return length;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  auto name = text::trim_ascii(line.substr(0, colon));
  if (text::equal_ignoring_ascii_case(name, "location")) exchange.location_seen = true;
  exchange.response.headers.emplace_back(name, header_value(line.substr(colon + 1)));
  return length;
}

// A body of many MiB is written once into fresh memory: huge pages there cost a few page faults instead of one per
// 4 KiB page. Only a hint; where the kernel says no, nothing else changes.
void advise_huge_pages(std::string& body) {
  constexpr std::uintptr_t HUGE_PAGE = 2u << 20;
  if (body.capacity() < 4 * HUGE_PAGE) return;
  auto begin = reinterpret_cast<std::uintptr_t>(body.data());
  auto first = (begin + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  auto last = (begin + body.capacity()) & ~(HUGE_PAGE - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// Keeps at most the cap; more data ends the transfer (libcurl then reports a write error, which is a cut body).
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  auto& body = exchange.response.body;
  const std::size_t cap = exchange.request->body_cap;
  const size_t length = size * count;
  if (!exchange.sized) {
    // One allocation for a body of announced length, never more than the cap.
    exchange.sized = true;
    curl_off_t announced = -1;
    if (curl_easy_getinfo(exchange.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK && announced > 0) {
      body.reserve(std::min(static_cast<std::size_t>(announced), cap));
      advise_huge_pages(body);
    }
  }
  const std::size_t room = cap - body.size();
  const bool fits = length <= room;
  body.append(data, fits ? length : room);
  if (exchange.request->check_utf8) exchange.utf8.advance(body);
  if (fits) return length;
  exchange.response.cut = true;
  return 0;
}

curl_socket_t on_open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  auto& exchange = *static_cast<Exchange*>(user);
  if (purpose != CURLSOCKTYPE_IPCXN || !exchange.request->may_connect(address->addr)) return CURL_SOCKET_BAD;
  return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// "host:port:192.0.2.1,[2001:db8::1]" for CURLOPT_RESOLVE.
std::string resolve_entry(const PinnedHost& pinned) {
  std::string entry = pinned.host + ":" + std::to_string(pinned.port) + ":";
  for (std::size_t i = 0; i < pinned.addresses.size(); ++i) {
    const auto& address = pinned.addresses[i];
    if (i > 0) entry += ',';
    entry += address.find(':') == std::string::npos ? address : "[" + address + "]";
  }
  return entry;
}

bool has_header(const HeaderList& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& header) { return text::equal_ignoring_ascii_case(header.first, name); });
}

std::unexpected<HttpFailure> not_set_up(CURLcode code) {
  return std::unexpected(HttpFailure{FailedAt::Setup, code, ""});
}

}  // namespace

std::string Origin::text() const {
  bool default_port = (scheme == "http" && port == 80) || (scheme == "https" && port == 443);
  std::string out = scheme;
  out.append("://").append(host);
  if (!default_port) out.append(":").append(std::to_string(port));
  return out;
}

std::optional<Origin> origin_of(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  if (!handle) return std::nullopt;
  if (curl_url_set(handle.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
    char* out = nullptr;
    if (curl_url_get(handle.get(), which, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
    std::string value(out);
    curl_free(out);
    return value;
  };
  auto scheme = part(CURLUPART_SCHEME, 0);
  auto host = part(CURLUPART_HOST, 0);
  auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port || host->empty()) return std::nullopt;
  auto lower_scheme = text::ascii_lower(*scheme);
  if (lower_scheme != "http" && lower_scheme != "https") return std::nullopt;
  std::uint16_t number = 0;
  auto parsed = std::from_chars(port->data(), port->data() + port->size(), number);
  if (parsed.ec != std::errc() || parsed.ptr != port->data() + port->size() || number == 0) return std::nullopt;
  return Origin{lower_scheme, text::ascii_lower(*host), number};
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool redirect_turns_to_get(long status, std::string_view method) {
  return (status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST");
}

void ensure_curl_ready() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::expected<HttpResponse, HttpFailure> send_http(const HttpRequest& request) {
  ensure_curl_ready();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return not_set_up(CURLE_FAILED_INIT);
  CURL* h = easy.get();

  HeaderLines header_lines;
  auto add_line = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(header_lines.get(), line.c_str());
    if (next == nullptr) return false;
    if (!header_lines) header_lines.reset(next);  // later lines go behind the same head
    return true;
  };
  bool lines_ok = true;
  for (const auto& [name, value] : request.headers) {
    // "Name;" is how libcurl sends a header with an empty value; "Name:" would drop it.
    lines_ok = lines_ok && add_line(value.empty() ? name + ";" : name + ": " + value);
  }
  if (request.body) {
    // The body goes as given: no form Content-Type of libcurl's own, no Expect handshake.
    if (!has_header(request.headers, "content-type")) lines_ok = lines_ok && add_line("Content-Type:");
    if (!has_header(request.headers, "expect")) lines_ok = lines_ok && add_line("Expect:");
  }
  HeaderLines pins;
  if (request.pinned) {
    pins.reset(curl_slist_append(nullptr, resolve_entry(*request.pinned).c_str()));
    lines_ok = lines_ok && pins != nullptr;
  }
  if (!lines_ok) return not_set_up(CURLE_OUT_OF_MEMORY);

  Exchange exchange;
  exchange.request = &request;
  exchange.easy = h;
  char error_text[CURL_ERROR_SIZE] = {};
  CURLcode setup = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (setup == CURLE_OK) setup = curl_easy_setopt(h, option, value);
  };
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_ERRORBUFFER, error_text);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, request.redirects.followed() ? 1L : 0L);
  if (request.redirects.followed()) {
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_MAXREDIRS, static_cast<long>(request.redirects.limit()));
  }
  if (request.proxy == ProxyUse::Never) {
    // An empty proxy switches off http_proxy, https_proxy and ALL_PROXY.
    set(CURLOPT_PROXY, "");
    set(CURLOPT_NOPROXY, "*");
  }
  if (pins) set(CURLOPT_RESOLVE, pins.get());
  set(CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(request.timeout.count())));
  if (header_lines) set(CURLOPT_HTTPHEADER, header_lines.get());
  set(CURLOPT_HEADERFUNCTION, on_header);
  set(CURLOPT_HEADERDATA, &exchange);
  set(CURLOPT_WRITEFUNCTION, on_body);
  // The command-line client's read size: a large body in a quarter of the reads and callbacks of the default.
  set(CURLOPT_BUFFERSIZE, 100L * 1024);
  set(CURLOPT_WRITEDATA, &exchange);
  if (request.may_connect) {
    set(CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
    set(CURLOPT_OPENSOCKETDATA, &exchange);
  }

  const std::string& method = request.method;
  if (method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);  // or libcurl waits for a body until the time-out
  } else if (method == "GET" && !request.body) {
    set(CURLOPT_HTTPGET, 1L);
  } else if (method != "POST") {
    set(CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (request.body) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    set(CURLOPT_POSTFIELDS, request.body->data());
  } else if (method == "POST") {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    set(CURLOPT_POSTFIELDS, "");
  }
  if (setup != CURLE_OK) return not_set_up(setup);

  CURLcode code = curl_easy_perform(h);
  HttpResponse& response = exchange.response;
  const bool ended_on_purpose = code == CURLE_WRITE_ERROR && (response.cut || response.stopped);
  if (code != CURLE_OK && !ended_on_purpose) {
    return std::unexpected(
        HttpFailure{exchange.final_head ? FailedAt::Body : FailedAt::Exchange, code, std::string(error_text)});
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  if (request.check_utf8) response.utf8 = exchange.utf8.valid(response.body);
  char* location = nullptr;
  if (!request.redirects.followed() && curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
      location != nullptr) {
    response.location = location;
  }
  return std::move(response);
}

}  // namespace zelkor::net
