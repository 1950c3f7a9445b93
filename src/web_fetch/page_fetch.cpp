#include "web_fetch/page_fetch.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <vector>

#include "lib/http_client.h"
#include "lib/http_headers.h"
#include "lib/text.h"
#include "lib/text_utf8.h"
#include "web_fetch/web_url.h"

#ifndef ZELKOR_PRODUCT_URL
#define ZELKOR_PRODUCT_URL "https://zelkor.example"
#endif

namespace zelkor::web_fetch {

namespace {

constexpr const char* kAccept =
    "text/html,application/xhtml+xml,text/plain;q=0.9,text/markdown;q=0.9,application/json;q=0.8,*/*;q=0.3";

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

std::string_view media_type_of(std::string_view value) {
  return text::trim_ascii(value.substr(0, value.find(';')));
}

// One header value as kept: the first occurrence of the name in the response, usable only when it is
// visible ASCII and tab.
std::optional<std::string> first_header(const net::HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (!text::equal_ignoring_ascii_case(key, name)) continue;
    if (!net::visible_header_value(value)) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

enum class Stop { None, Redirect, Unreadable };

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

std::string cause_of(const net::HttpFailure& failure) {
  return !failure.detail.empty() ? failure.detail : std::string(curl_easy_strerror(failure.code));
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

    std::vector<IpAddress> pinned;
    bool literal = false;
    if (auto address = parse_ip_literal(bare)) {
      if (!options.policy(*address)) return failed(private_message(host));
      pinned = {*address};
      literal = true;
    } else {
      auto resolved = resolve_public(options.resolver, options.policy, bare, deadline);
      if (!resolved) {
        if (resolved.error().kind == ResolveFailure::TimedOut) return timed_out();
        return failed(resolved.error().message);
      }
      pinned = std::move(*resolved);
    }

    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return timed_out();

    Stop stop = Stop::None;
    std::optional<std::string> location;
    std::optional<std::string> content_type;
    net::HttpRequest request{
        .url = current.text(),
        .headers = {{"User-Agent", options.user_agent}, {"Accept", kAccept}},
        .timeout = std::min(left, std::chrono::milliseconds(20'000)),
        .redirects = net::Redirects::refuse(),  // each hop's address is checked here first
        .body_cap = cap,
        .proxy = net::ProxyUse::Never,
        // Defence in depth: even if the client ever looked a name up by itself, it can only open sockets to
        // addresses that were checked for this hop.
        .may_connect =
            [&](const sockaddr& raw) {
              auto ip = from_sockaddr(&raw);
              if (!ip || !options.policy(*ip) || std::find(pinned.begin(), pinned.end(), *ip) == pinned.end())
                return false;
              if (options.on_connect) options.on_connect(*ip);
              return true;
            },
        .on_head =
            [&](long status, const net::HeaderList& headers) {
              location = first_header(headers, "location");
              content_type = first_header(headers, "content-type");
              if (status >= 300 && status <= 399) {
                stop = Stop::Redirect;  // released unread
              } else if (content_type && !is_readable_content_type(*content_type)) {
                stop = Stop::Unreadable;
              }
              return stop == Stop::None;
            },
    };
    if (!literal) {
      request.pinned = net::PinnedHost{bare, current.port(), {}};
      for (const auto& address : pinned) request.pinned->addresses.push_back(to_string(address));
    }

    auto answer = net::send_http(request);
    if (!answer) {
      const auto& failure = answer.error();
      if (failure.at == net::FailedAt::Setup) {
        return failed("Could not prepare the request: " + (failure.code == CURLE_FAILED_INIT
                                                               ? std::string("the HTTP client could not be created")
                                                               : std::string(curl_easy_strerror(failure.code))));
      }
      if (failure.code == CURLE_OPERATION_TIMEDOUT || Clock::now() >= deadline) return timed_out();
      if (failure.at == net::FailedAt::Body) return failed("Could not read the page: " + cause_of(failure));
      // libcurl refuses a header line over 100 KB as if memory had run out.
      if (failure.code == CURLE_OUT_OF_MEMORY) {
        return failed("Could not read " + host + ": the server's response header is too large (more than 100 KB).");
      }
      return failed("Could not reach " + host + ": " + cause_of(failure));
    }

    if (stop == Stop::Redirect) {
      if (!location) return failed(host + " redirected without a Location header.");
      if (hop_index == kMaxRedirects)
        return failed("Too many redirects (more than " + std::to_string(kMaxRedirects) + ") reading " + url_as_passed +
                      ".");
      auto next = current.follow(*location);
      if (!next) return failed(next.error());
      current = std::move(*next);
      continue;
    }
    if (stop == Stop::Unreadable)
      return failed(current.text() + " is " + std::string(media_type_of(*content_type)) + ", not a readable page.");

    WebFetchResponse response;
    response.status = static_cast<std::uint16_t>(answer->status);
    response.final_url = current.text();
    response.content_type = std::move(content_type);
    response.truncated = answer->cut;
    response.body = decode_body(answer->body, answer->cut);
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
  std::string media = text::ascii_lower(media_type_of(value));
  if (media.empty()) return false;
  if (media.starts_with("text/")) return true;
  static constexpr std::string_view kReadable[] = {"application/xml",      "application/json",
                                                   "application/ld+json",  "application/rss+xml",
                                                   "application/atom+xml", "application/xhtml+xml"};
  return std::find(std::begin(kReadable), std::end(kReadable), media) != std::end(kReadable);
}

std::string decode_body(std::string_view bytes, bool truncated) {
  constexpr std::string_view mark = text::REPLACEMENT_CHARACTER;
  std::string decoded = text::make_valid_utf8(bytes);
  if (truncated)
    while (decoded.ends_with(mark)) decoded.resize(decoded.size() - mark.size());
  return decoded;
}

std::string default_user_agent() {
  return "ZelkorAgentStudio/1.0 (+" ZELKOR_PRODUCT_URL ") page-reader";
}

std::expected<WebFetchResponse, std::string> web_fetch(std::string_view url, std::optional<std::uint64_t> max_bytes,
                                                       const FetchOptions& options) {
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
