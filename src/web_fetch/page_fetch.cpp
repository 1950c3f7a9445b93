#include "web_fetch/page_fetch.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <vector>

#include "web_fetch/web_url.h"

#ifndef ZELKOR_PRODUCT_URL
#define ZELKOR_PRODUCT_URL "https://zelkor.example"
#endif

namespace zelkor::web_fetch {

namespace {

constexpr const char* kAccept =
    "Accept: text/html,application/xhtml+xml,text/plain;q=0.9,text/markdown;q=0.9,application/json;q=0.8,*/*;q=0.3";

std::string private_message(const std::string& host) {
  return host + " is a local or private address; only public web pages can be read.";
}

// "20" for 20 s, "0.3" for 300 ms: the limit as the sentence states it.
std::string seconds_text(std::chrono::milliseconds limit) {
  auto ms = limit.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000);
  std::string text = std::to_string(ms / 1000) + "." + std::to_string(1000 + ms % 1000).substr(1);
  while (text.back() == '0') text.pop_back();
  return text;
}

std::string_view trim_space(std::string_view text) {
  auto is_space = [](char ch) {
    return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '\f' || ch == '\v';
  };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

bool visible_ascii_or_tab(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char ch) {
    auto byte = static_cast<unsigned char>(ch);
    return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
  });
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view media_type_of(std::string_view value) {
  return trim_space(value.substr(0, value.find(';')));
}

void ensure_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One header value as kept: the first occurrence of the name in the response, usable only when it is
// visible ASCII and tab.
struct HeaderValue {
  bool seen = false;
  std::optional<std::string> value;
  void offer(std::string_view raw) {
    if (seen) return;
    seen = true;
    if (visible_ascii_or_tab(raw)) value = std::string(raw);
  }
};

enum class Stop { None, Redirect, Unreadable, Capped };

// State of one request, shared with libcurl's callbacks.
struct Hop {
  const FetchOptions* options = nullptr;
  std::vector<IpAddress> pinned;
  std::size_t cap = 0;

  long status = 0;
  bool head_done = false;
  HeaderValue location;
  HeaderValue content_type;
  Stop stop = Stop::None;
  std::string body;
  bool truncated = false;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const size_t length = size * count;
  std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    // A new response head (an interim 1xx came before, or this is the first one).
    hop.status = 0;
    hop.location = {};
    hop.content_type = {};
    auto space = line.find(' ');
    if (space != std::string_view::npos) {
      auto code = trim_space(line.substr(space + 1, 4));
      long value = 0;
      for (char ch : code.substr(0, 3))
        if (ch >= '0' && ch <= '9') value = value * 10 + (ch - '0');
      hop.status = value;
    }
    return length;
  }
  if (trim_space(line).empty()) {
    if (hop.status >= 100 && hop.status < 200) return length;
    hop.head_done = true;
    if (hop.status >= 300 && hop.status <= 399) {
      hop.stop = Stop::Redirect;  // released unread
      return 0;
    }
    if (hop.content_type.value && !is_readable_content_type(*hop.content_type.value)) {
      hop.stop = Stop::Unreadable;
      return 0;
    }
    return length;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  auto name = trim_space(line.substr(0, colon));
  // Only the line break ends the value; other bytes are kept so that the ASCII check sees them.
  auto value = line.substr(colon + 1);
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.remove_suffix(1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (iequals(name, "location"))
    hop.location.offer(value);
  else if (iequals(name, "content-type"))
    hop.content_type.offer(value);
  return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const size_t length = size * count;
  const size_t room = hop.cap - hop.body.size();
  if (length <= room) {
    hop.body.append(data, length);
    return length;
  }
  hop.body.append(data, room);
  hop.truncated = true;
  hop.stop = Stop::Capped;
  return 0;  // stops the transfer; the rest is never read
}

// Defence in depth: even if the client ever looked a name up by itself, it can only open sockets to
// addresses that were checked for this hop.
curl_socket_t on_open_socket(void* user, curlsocktype purpose, struct curl_sockaddr* address) {
  auto& hop = *static_cast<Hop*>(user);
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
  auto ip = from_sockaddr(&address->addr);
  if (!ip || !hop.options->policy(*ip) || std::find(hop.pinned.begin(), hop.pinned.end(), *ip) == hop.pinned.end())
    return CURL_SOCKET_BAD;
  if (hop.options->on_connect) hop.options->on_connect(*ip);
  return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Failure {
  bool timed_out = false;
  std::string message;
};

std::unexpected<Failure> failed(std::string message) {
  return std::unexpected(Failure{false, std::move(message)});
}
std::unexpected<Failure> timed_out() {
  return std::unexpected(Failure{true, ""});
}

std::string cause_of(CURLcode code, const char* buffer) {
  return buffer[0] != '\0' ? std::string(buffer) : std::string(curl_easy_strerror(code));
}

std::expected<WebFetchResponse, Failure> fetch(const std::string& url_as_passed, std::size_t cap,
                                               const FetchOptions& options, Clock::time_point deadline) {
  auto parsed = parse_web_url(url_as_passed);
  if (!parsed) return failed(parsed.error());
  WebUrl current = std::move(*parsed);

  for (int hop_index = 0; hop_index <= kMaxRedirects; ++hop_index) {
    if (current.host().empty()) return failed("'" + current.text() + "' has no host.");
    const std::string& host = current.host();
    std::string bare = host;
    if (bare.starts_with("[")) bare.erase(0, 1);
    if (bare.ends_with("]")) bare.pop_back();

    Hop hop;
    hop.options = &options;
    hop.cap = cap;
    bool literal = false;
    if (auto address = parse_ip_literal(bare)) {
      if (!options.policy(*address)) return failed(private_message(host));
      hop.pinned = {*address};
      literal = true;
    } else {
      auto resolved = resolve_public(options.resolver, options.policy, bare, current.port(), deadline);
      if (!resolved) {
        if (resolved.error().kind == ResolveFailure::TimedOut) return timed_out();
        return failed(resolved.error().message);
      }
      hop.pinned = std::move(*resolved);
    }

    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return timed_out();
    long timeout_ms = static_cast<long>(std::min<std::int64_t>(20'000, left.count()));

    std::unique_ptr<CURL, CurlDeleter> easy(curl_easy_init());
    if (!easy) return failed("Could not prepare the request: the HTTP client could not be created");
    std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, kAccept));
    std::unique_ptr<curl_slist, SlistDeleter> pins;
    if (!literal) {
      std::string entry = bare + ":" + std::to_string(current.port()) + ":";
      for (std::size_t i = 0; i < hop.pinned.size(); ++i) {
        if (i > 0) entry += ",";
        entry += hop.pinned[i].v6 ? "[" + to_string(hop.pinned[i]) + "]" : to_string(hop.pinned[i]);
      }
      pins.reset(curl_slist_append(nullptr, entry.c_str()));
    }
    char error_buffer[CURL_ERROR_SIZE] = {};
    CURL* h = easy.get();
    CURLcode setup = CURLE_OK;
    auto set = [&](auto option, auto value) {
      if (setup == CURLE_OK) setup = curl_easy_setopt(h, option, value);
    };
    set(CURLOPT_URL, current.text().c_str());
    set(CURLOPT_ERRORBUFFER, error_buffer);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    // An empty proxy switches off http_proxy/https_proxy/ALL_PROXY: a proxy would resolve the name itself.
    set(CURLOPT_PROXY, "");
    set(CURLOPT_NOPROXY, "*");
    set(CURLOPT_HTTPGET, 1L);
    set(CURLOPT_USERAGENT, options.user_agent.c_str());
    set(CURLOPT_HTTPHEADER, headers.get());
    if (pins) set(CURLOPT_RESOLVE, pins.get());
    set(CURLOPT_TIMEOUT_MS, timeout_ms);
    set(CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
    set(CURLOPT_HEADERFUNCTION, on_header);
    set(CURLOPT_HEADERDATA, &hop);
    set(CURLOPT_WRITEFUNCTION, on_body);
    set(CURLOPT_WRITEDATA, &hop);
    set(CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
    set(CURLOPT_OPENSOCKETDATA, &hop);
    if (setup != CURLE_OK) return failed("Could not prepare the request: " + std::string(curl_easy_strerror(setup)));

    CURLcode code = curl_easy_perform(h);
    bool stopped_on_purpose = code == CURLE_WRITE_ERROR && hop.stop != Stop::None;
    if (code != CURLE_OK && !stopped_on_purpose) {
      if (code == CURLE_OPERATION_TIMEDOUT || Clock::now() >= deadline) return timed_out();
      if (hop.head_done) return failed("Could not read the page: " + cause_of(code, error_buffer));
      return failed("Could not reach " + host + ": " + cause_of(code, error_buffer));
    }

    if (hop.stop == Stop::Redirect) {
      if (!hop.location.value) return failed(host + " redirected without a Location header.");
      if (hop_index == kMaxRedirects)
        return failed("Too many redirects (more than " + std::to_string(kMaxRedirects) + ") reading " + url_as_passed +
                      ".");
      auto next = current.follow(*hop.location.value);
      if (!next) return failed(next.error());
      current = std::move(*next);
      continue;
    }
    if (hop.stop == Stop::Unreadable)
      return failed(current.text() + " is " + std::string(media_type_of(*hop.content_type.value)) +
                    ", not a readable page.");

    WebFetchResponse response;
    response.status = static_cast<std::uint16_t>(hop.status);
    response.final_url = current.text();
    response.content_type = hop.content_type.value;
    response.truncated = hop.truncated;
    response.body = decode_body(hop.body, hop.truncated);
    return response;
  }
  // Not reached: the last hop either returns or reports too many redirects.
  return failed("Too many redirects (more than " + std::to_string(kMaxRedirects) + ") reading " + url_as_passed + ".");
}

}  // namespace

Json to_json(const WebFetchResponse& response) {
  return Json{{"status", response.status},
              {"finalUrl", response.final_url},
              {"contentType", response.content_type ? Json(*response.content_type) : Json(nullptr)},
              {"body", response.body},
              {"truncated", response.truncated}};
}

std::size_t byte_cap(std::optional<std::uint64_t> max_bytes) {
  if (!max_bytes) return kDefaultByteCap;
  return static_cast<std::size_t>(std::clamp(*max_bytes, kSmallestByteCap, kLargestByteCap));
}

bool is_readable_content_type(std::string_view value) {
  std::string media(media_type_of(value));
  for (auto& ch : media) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (media.empty()) return false;
  if (media.starts_with("text/")) return true;
  static constexpr std::string_view kReadable[] = {"application/xml",      "application/json",
                                                   "application/ld+json",  "application/rss+xml",
                                                   "application/atom+xml", "application/xhtml+xml"};
  return std::find(std::begin(kReadable), std::end(kReadable), media) != std::end(kReadable);
}

std::string decode_body(std::string_view bytes, bool truncated) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string text;
  text.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      text.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    int needed = 0;
    unsigned char lower = 0x80, upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF)
      needed = 1;
    else if (lead >= 0xE0 && lead <= 0xEF) {
      needed = 2;
      if (lead == 0xE0) lower = 0xA0;
      if (lead == 0xED) upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      needed = 3;
      if (lead == 0xF0) lower = 0x90;
      if (lead == 0xF4) upper = 0x8F;
    } else {
      text += kReplacement;
      ++i;
      continue;
    }
    // One replacement character for the longest valid prefix of a sequence, as browsers decode.
    std::size_t j = i + 1;
    bool complete = true;
    for (int k = 0; k < needed; ++k, ++j) {
      if (j >= bytes.size()) {
        complete = false;
        break;
      }
      auto next = static_cast<unsigned char>(bytes[j]);
      if (next < lower || next > upper) {
        complete = false;
        break;
      }
      lower = 0x80;
      upper = 0xBF;
    }
    if (complete)
      text.append(bytes.substr(i, j - i));
    else
      text += kReplacement;
    i = j;
  }
  if (truncated)
    while (text.ends_with(kReplacement)) text.resize(text.size() - kReplacement.size());
  return text;
}

std::string default_user_agent() {
  return "ZelkorAgentStudio/1.0 (+" ZELKOR_PRODUCT_URL ") page-reader";
}

std::expected<WebFetchResponse, std::string> web_fetch(std::string_view url, std::optional<std::uint64_t> max_bytes,
                                                       const FetchOptions& options) {
  ensure_curl();
  const std::size_t cap = byte_cap(max_bytes);
  const auto deadline = Clock::now() + options.limit;
  const std::string url_as_passed(url);
  auto result = fetch(url_as_passed, cap, options, deadline);
  if (result) return std::move(*result);
  if (result.error().timed_out)
    return std::unexpected("Timed out after " + seconds_text(options.limit) + " s reading " + url_as_passed + ".");
  return std::unexpected(std::move(result.error().message));
}

CommandSpec web_fetch_command(FetchOptions options) {
  return CommandSpec{"web_fetch",
                     Execution::Async,
                     {{"url", ArgKind::String}, {"maxBytes", ArgKind::OptionalU64}},
                     [options = std::move(options)](const Json& args, CommandEnv&) -> CommandResult {
                       auto page = web_fetch(arg_string(args, "url"), arg_optional_u64(args, "maxBytes"), options);
                       if (!page) return fail(page.error());
                       return to_json(*page);
                     }};
}

}  // namespace zelkor::web_fetch
