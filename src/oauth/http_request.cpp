#include "oauth/http_request.h"

#include <iconv.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <vector>

#include <curl/curl.h>

#include "lib/text_utf8.h"
#include "lib/token_rules.h"
#include "oauth/text.h"

namespace zelkor::oauth {
namespace {

void ensure_curl_ready() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view trim(std::string_view text) {
  auto start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return {};
  auto end = text.find_last_not_of(" \t\r\n");
  return text.substr(start, end - start + 1);
}

bool visible_value(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

struct Transfer {
  CURL* easy = nullptr;
  std::map<std::string, std::string> headers;  // of the latest response head
  bool head_complete = false;
  std::string raw;
  std::size_t raw_cap = 0;
  bool cut = false;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new head (after a redirect or a 1xx): only the final response's headers are handed back.
    transfer->headers.clear();
    transfer->head_complete = false;
  } else if (trim(line).empty()) {
    long code = 0;
    curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &code);
    // A redirect that the client goes on to follow is not the response: a failure on the next hop is a
    // failed request, not a body that could not be read.
    const bool followed = code >= 300 && code < 400 && transfer->headers.contains("location");
    if (code >= 200 && !followed) transfer->head_complete = true;
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    auto value = trim(line.substr(colon + 1));
    if (visible_value(value)) transfer->headers.insert_or_assign(ascii_lower(trim(line.substr(0, colon))), value);
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view chunk(data, size * count);
  auto room = transfer->raw_cap - transfer->raw.size();
  if (chunk.size() > room) {
    // Enough is read to fill the text limit in any character set: stop instead of holding a huge body.
    transfer->raw.append(chunk.substr(0, room));
    transfer->cut = true;
    return 0;
  }
  transfer->raw.append(chunk);
  return chunk.size();
}

int on_request_start(void* user, char*, char*, int, int) {
  static_cast<Transfer*>(user)->head_complete = false;  // a redirect hop starts over
  return CURL_PREREQFUNC_OK;
}

std::string charset_of(std::string_view content_type) {
  auto lower = ascii_lower(content_type);
  auto at = lower.find("charset=");
  if (at == std::string::npos) return {};
  auto value = std::string_view(content_type).substr(at + 8);
  value = value.substr(0, value.find(';'));
  value = trim(value);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  return std::string(value);
}

// The body as UTF-8 text; an unknown character set is read as UTF-8.
std::string decode_body(const std::string& raw, const std::string& charset) {
  if (charset.empty() || iequals(charset, "utf-8") || iequals(charset, "utf8")) return text::make_valid_utf8(raw);
  iconv_t converter = ::iconv_open("UTF-8", charset.c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) return text::make_valid_utf8(raw);
  std::string out;
  out.reserve(raw.size() * 2);
  std::vector<char> buffer(4096);
  char* in = const_cast<char*>(raw.data());
  std::size_t in_left = raw.size();
  while (in_left > 0) {
    char* target = buffer.data();
    std::size_t target_left = buffer.size();
    std::size_t done = ::iconv(converter, &in, &in_left, &target, &target_left);
    out.append(buffer.data(), buffer.size() - target_left);
    if (done != static_cast<std::size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    out.append("\xEF\xBF\xBD");
    if (errno == EILSEQ) {
      ++in;
      --in_left;
    } else {
      break;  // an incomplete sequence at the end
    }
  }
  ::iconv_close(converter);
  return text::make_valid_utf8(out);
}

bool carries_bearer(const std::map<std::string, std::string>& headers) {
  for (const auto& [name, value] : headers) {
    if (iequals(trim(name), "authorization") && ascii_lower(trim(value)).starts_with("bearer ")) return true;
  }
  return false;
}

std::string host_of(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return {};
  char* host = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return {};
  std::string out(host);
  curl_free(host);
  return out;
}

std::string curl_error(CURLcode code, const char* detail) {
  std::string text = curl_easy_strerror(code);
  if (detail != nullptr && *detail != '\0' && text != detail) text.append(" (").append(trim(detail)).append(")");
  return text;
}

}  // namespace

std::expected<Json, std::string> http_request(const HttpRequestArgs& request, const HttpRequestLimits& limits) {
  if (!request.url.starts_with("http://") && !request.url.starts_with("https://")) {
    return std::unexpected("Unsupported URL '" + request.url + "'.");
  }
  const std::string method = ascii_upper(request.method);
  if (!is_http_token(method)) return std::unexpected("Unsupported HTTP method '" + request.method + "'.");
  if (carries_bearer(request.headers) && !net::may_carry_bearer(request.url)) {
    return std::unexpected("Refusing to send a bearer token to '" + host_of(request.url) +
                           "' over plain http. Use https.");
  }

  ensure_curl_ready();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
  if (!easy) return std::unexpected(std::string("Request failed: could not create the HTTP client"));
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(nullptr, curl_slist_free_all);
  bool has_content_type = false;
  for (const auto& [name, value] : request.headers) {
    if (!is_http_token(name)) return std::unexpected("Request failed: invalid header name '" + name + "'");
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return std::unexpected("Request failed: invalid value for header '" + name + "'");
    }
    has_content_type = has_content_type || iequals(name, "content-type");
    // "Name;" is how the client sends a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    header_list.reset(curl_slist_append(header_list.release(), line.c_str()));
  }
  if (request.body) {
    // The body goes as given: no form Content-Type of the client's own, no Expect handshake.
    if (!has_content_type) header_list.reset(curl_slist_append(header_list.release(), "Content-Type:"));
    header_list.reset(curl_slist_append(header_list.release(), "Expect:"));
  }

  Transfer transfer;
  transfer.easy = easy.get();
  transfer.raw_cap = limits.body_bytes * 4 + 16;
  char error_text[CURL_ERROR_SIZE] = {0};
  CURL* handle = easy.get();
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.exchange_limit.count()));
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, on_request_start);
  curl_easy_setopt(handle, CURLOPT_PREREQDATA, &transfer);
  if (method == "HEAD") {
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  } else if (method == "GET" && !request.body) {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  } else if (method != "POST") {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (request.body) {
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body->data());
  } else if (method == "POST") {
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, "");
  }
  if (header_list) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, header_list.get());

  CURLcode code = curl_easy_perform(handle);
  if (code != CURLE_OK && !(transfer.cut && code == CURLE_WRITE_ERROR)) {
    auto text = curl_error(code, error_text);
    if (transfer.head_complete) return std::unexpected("Could not read the response body: " + text);
    return std::unexpected("Request failed: " + text);
  }
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);

  auto content_type = transfer.headers.find("content-type");
  std::string text = decode_body(
      transfer.raw, content_type == transfer.headers.end() ? std::string() : charset_of(content_type->second));
  if (text.size() > limits.body_bytes) {
    std::string kept(utf8_prefix(text, limits.body_bytes));
    text = kept.append(TRUNCATION_MARKER);
  }
  return Json{{"status", status}, {"body", std::move(text)}, {"headers", transfer.headers}};
}

}  // namespace zelkor::oauth
