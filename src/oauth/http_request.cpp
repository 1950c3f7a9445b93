#include "oauth/http_request.h"

#include <iconv.h>

#include <cerrno>
#include <memory>
#include <vector>

#include <curl/curl.h>

#include "lib/http_client.h"
#include "lib/http_headers.h"
#include "lib/redaction.h"
#include "lib/text.h"
#include "lib/text_utf8.h"
#include "lib/token_rules.h"
#include "oauth/text.h"

namespace zelkor::oauth {
namespace {

// As many redirects as an HTTP client follows by default.
constexpr int MAX_REDIRECTS = 10;

using text::ascii_lower;
using text::equal_ignoring_ascii_case;
using text::trim_spaces_and_newlines;

std::string charset_of(std::string_view content_type) {
  auto lower = ascii_lower(content_type);
  auto at = lower.find("charset=");
  if (at == std::string::npos) return {};
  auto value = std::string_view(content_type).substr(at + 8);
  value = value.substr(0, value.find(';'));
  value = trim_spaces_and_newlines(value);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  return std::string(value);
}

// The body as UTF-8 text; an unknown character set is read as UTF-8.
std::string decode_body(const std::string& raw, const std::string& charset) {
  if (charset.empty() || equal_ignoring_ascii_case(charset, "utf-8") || equal_ignoring_ascii_case(charset, "utf8")) {
    return text::make_valid_utf8(raw);
  }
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
    out.append(text::REPLACEMENT_CHARACTER);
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
    if (equal_ignoring_ascii_case(trim_spaces_and_newlines(name), "authorization") &&
        ascii_lower(trim_spaces_and_newlines(value)).starts_with("bearer ")) {
      return true;
    }
  }
  return false;
}

// The credentials that a caller's headers carry, which its answer must not show though a server echoes them: the
// value of Authorization and Proxy-Authorization after its scheme word, and the value of a header whose name says
// that it holds a key, a token or a secret (X-Api-Key, Private-Token).
Redaction caller_credentials(const std::map<std::string, std::string>& headers) {
  Redaction redaction;
  for (const auto& [raw_name, value] : headers) {
    const std::string name = ascii_lower(trim_spaces_and_newlines(raw_name));
    if (name == "authorization" || name == "proxy-authorization") {
      auto credential = trim_spaces_and_newlines(value);
      auto blank = credential.find(' ');
      redaction.add_secret(blank == std::string_view::npos ? credential
                                                           : trim_spaces_and_newlines(credential.substr(blank + 1)));
    } else if (name.find("key") != std::string::npos || name.find("token") != std::string::npos ||
               name.find("secret") != std::string::npos) {
      redaction.add_secret(value);
    }
  }
  return redaction;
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

// Turns the exchange into the next hop of a redirect to `location`. Within one origin it goes as browsers send
// it; to another origin it carries none of the caller's headers and no body, and a redirect that must repeat the
// body there (307, 308, or a 301/302 of a method other than POST) is not followed.
std::expected<void, std::string> follow_redirect(net::HttpRequest& exchange, long status, const std::string& location) {
  auto target = net::origin_of(location);
  if (!target) {
    return std::unexpected("Request failed: the server redirected to '" + location +
                           "', which is not an http or https URL.");
  }
  if (net::redirect_turns_to_get(status, exchange.method)) {
    exchange.method = "GET";
    exchange.body.reset();
    std::erase_if(exchange.headers, [](const auto& header) {
      return equal_ignoring_ascii_case(header.first, "content-type") ||
             equal_ignoring_ascii_case(header.first, "content-length");
    });
  }
  if (net::origin_of(exchange.url) != target) {
    if (exchange.body) {
      return std::unexpected("Request failed: the redirect (" + std::to_string(status) + ") to " + target->text() +
                             " leads to another origin, and the request body is not sent there.");
    }
    exchange.headers.clear();
  }
  exchange.url = location;
  return {};
}

}  // namespace

std::expected<Json, std::string> http_request(const HttpRequestArgs& request, const HttpRequestLimits& limits) {
  if (!request.url.starts_with("http://") && !request.url.starts_with("https://")) {
    return std::unexpected("Unsupported URL '" + request.url + "'.");
  }
  const std::string method = text::ascii_upper(request.method);
  if (!net::is_http_token(method)) return std::unexpected("Unsupported HTTP method '" + request.method + "'.");
  if (carries_bearer(request.headers) && !net::may_carry_bearer(request.url)) {
    return std::unexpected("Refusing to send a bearer token to '" + host_of(request.url) +
                           "' over plain http. Use https.");
  }

  net::HttpRequest exchange{.method = method,
                            .url = request.url,
                            .body = request.body,
                            // Each hop is followed here: libcurl would keep custom headers and a 307/308 body on
                            // a redirect to another origin, stripping only Authorization and Cookie.
                            .redirects = net::Redirects::refuse(),
                            // Enough to fill the text limit in any character set, instead of holding a huge body.
                            .body_cap = limits.body_bytes * 4 + 16};
  for (const auto& [name, value] : request.headers) {
    if (!net::valid_header_name(name)) return std::unexpected("Request failed: invalid header name '" + name + "'");
    if (!net::valid_header_value(value)) {
      return std::unexpected("Request failed: invalid value for header '" + name + "'");
    }
    exchange.headers.emplace_back(name, value);
  }

  const auto deadline = std::chrono::steady_clock::now() + limits.exchange_limit;
  std::expected<net::HttpResponse, net::HttpFailure> response;
  for (int redirects = 0;; ++redirects) {
    exchange.timeout =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (exchange.timeout.count() <= 0) {
      return std::unexpected("Request failed: " + net::transfer_error_text(CURLE_OPERATION_TIMEDOUT, ""));
    }
    response = net::send_http(exchange);
    if (!response || !net::is_redirect(response->status) || response->location.empty()) break;
    if (redirects == MAX_REDIRECTS) {
      return std::unexpected("Request failed: " + net::transfer_error_text(CURLE_TOO_MANY_REDIRECTS,
                                                                           "Maximum (" + std::to_string(MAX_REDIRECTS) +
                                                                               ") redirects followed"));
    }
    auto next = follow_redirect(exchange, response->status, response->location);
    if (!next) return std::unexpected(next.error());
  }
  if (!response) {
    const auto& failure = response.error();
    if (failure.at == net::FailedAt::Setup) return std::unexpected("Request failed: could not create the HTTP client");
    if (failure.at == net::FailedAt::Body)
      return std::unexpected("Could not read the response body: " + failure.text());
    return std::unexpected("Request failed: " + failure.text());
  }
  // Only the final response's headers, lower-case names; a later repeat replaces an earlier one.
  const Redaction redaction = caller_credentials(request.headers);
  std::map<std::string, std::string> headers;
  for (const auto& [name, value] : response->headers) {
    if (net::visible_header_value(value)) headers.insert_or_assign(ascii_lower(name), scrub(value, redaction));
  }

  auto content_type = headers.find("content-type");
  std::string text = scrub(
      decode_body(response->body, content_type == headers.end() ? std::string() : charset_of(content_type->second)),
      redaction);
  if (text.size() > limits.body_bytes) {
    std::string kept(utf8_prefix(text, limits.body_bytes));
    text = kept.append(TRUNCATION_MARKER);
  }
  return Json{{"status", response->status}, {"body", std::move(text)}, {"headers", headers}};
}

}  // namespace zelkor::oauth
