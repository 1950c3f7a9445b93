/*
 * Sends one prepared request and follows its redirects by hand, one transfer per hop. Every hop
 * shares a single deadline, so a chain of redirects cannot stretch the time-out. Before each
 * transfer the URL is parsed for its host and port, and a host name is resolved and pinned. The
 * loop then either returns the answer or rewrites the hop for the next round, which is why the
 * HTTP client itself is told to refuse redirects.
 */
#include "data/transport.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <memory>
#include <optional>

#include <curl/curl.h>

#include "lib/http_client.h"

namespace zelkor::data {

namespace {

using Clock = std::chrono::steady_clock;

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// What the next transfer will send. It starts as a copy of the caller's request and is changed in
// place as redirects are followed.
struct Hop {
  std::string method;
  std::string url;
  std::optional<std::string> body;
  HeaderMap headers;
};

struct Target {
  std::string host;  // as libcurl looks it up
  std::uint16_t port = 0;
  bool literal = false;
};

// Parses with libcurl's own URL parser, so the host and port agree with those the transfer will
// use. A missing port becomes the scheme's default, so https gives 443. Returns nothing when the
// URL cannot be parsed.
std::optional<Target> target_of(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* host = nullptr;
  char* port = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_HOST, &host, CURLU_PUNYCODE) != CURLUE_OK) return std::nullopt;
  if (curl_url_get(handle.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) != CURLUE_OK) {
    curl_free(host);
    return std::nullopt;
  }
  Target target{host};
  std::string_view port_text(port);
  // port_text points into libcurl's buffer, so the number must be read before port is freed. The
  // host was already copied into target.
  auto parsed = std::from_chars(port_text.data(), port_text.data() + port_text.size(), target.port);
  curl_free(host);
  curl_free(port);
  if (parsed.ec != std::errc()) return std::nullopt;
  in_addr v4{};
  // An IPv6 address comes back in brackets, as in "[::1]", and an IPv4 one is recognised by
  // inet_pton. Neither needs a lookup.
  target.literal = target.host.starts_with('[') || inet_pton(AF_INET, target.host.c_str(), &v4) == 1;
  return target;
}

std::expected<net::HttpResponse, DataErrorDto> transfer(const Hop& hop, std::uint64_t limit, Clock::time_point deadline,
                                                        std::uint64_t timeout_ms,
                                                        const std::shared_ptr<net::HostResolver>& resolver) {
  auto remaining = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()); };
  auto timed_out = [&] { return DataErrorDto{DataErrorKind::Timeout, timeout_message(timeout_ms)}; };
  // The cast drops fractions, so 0.9 ms left counts as none. The message names the full limit, not
  // what this hop had left.
  if (remaining().count() <= 0) return std::unexpected(timed_out());

  auto target = target_of(hop.url);
  if (!target) return std::unexpected(classify_transfer_error(CURLE_URL_MALFORMAT, "", timeout_ms));

  net::HttpRequest request{.method = hop.method,
                           .url = hop.url,
                           .redirects = net::Redirects::refuse(),
                           .body_cap = static_cast<std::size_t>(limit),
                           .proxy = net::ProxyUse::Never,
                           .check_utf8 = true};
  // The host resolves the name and pins the answer, so libcurl connects only where the resolver said.
  if (!target->literal) {
    auto addresses = net::resolve_before(resolver, target->host, deadline);
    // Tested before the lookup result, so a lookup that used up the time is reported as a time-out
    // and not as a name error.
    if (remaining().count() <= 0) return std::unexpected(timed_out());
    if (!addresses) return std::unexpected(name_lookup_error(target->host, addresses.error().reason));
    request.pinned = net::PinnedHost{target->host, target->port, std::move(*addresses)};
  }
  // Taken after the lookup, so the transfer gets only the time that the lookup and earlier hops
  // left over.
  request.timeout = remaining();

  for (const auto& header : hop.headers.entries()) request.headers.emplace_back(header.name, header.value);
  if (hop.method != "HEAD") {
    // A body-carrying method without a body still says Content-Length: 0, as servers expect.
    const bool body_method = hop.method == "POST" || hop.method == "PUT" || hop.method == "PATCH";
    if (hop.body || body_method) request.body = hop.body.value_or("");
  }

  auto answer = net::send_http(request);
  if (!answer) return std::unexpected(classify_transfer_error(answer.error().code, answer.error().detail, timeout_ms));
  return std::move(*answer);
}

}  // namespace

std::expected<RawResponse, DataErrorDto> send_request(const PreparedRequest& request,
                                                      std::shared_ptr<net::HostResolver> resolver) {
  auto start = Clock::now();
  auto deadline = start + std::chrono::milliseconds(request.timeout_ms);
  Hop hop{request.method, request.url, request.body, request.headers};
  // With a limit of 10, the counter allows ten followed redirects and so eleven transfers. If the
  // eleventh answer is a redirect too, it is returned as a normal response, not as an error.
  for (int redirects = 0;; ++redirects) {
    auto answer = transfer(hop, request.response_limit, deadline, request.timeout_ms, resolver);
    if (!answer) return std::unexpected(answer.error());
    bool follow = net::is_redirect(answer->status) && !answer->location.empty() && redirects < MAX_REDIRECTS;
    // D6: credentials never follow a redirect to another origin; the caller gets the redirect itself.
    if (follow && request.credential_origin) {
      auto next = net::origin_of(answer->location);
      // A location whose origin cannot be determined counts as foreign, so it is not followed
      // either.
      follow = next && *next == *request.credential_origin;
    }
    if (!follow) {
      RawResponse response;
      response.status = static_cast<std::uint16_t>(answer->status);
      response.headers = collect_headers(answer->headers);
      response.body = std::move(answer->body);
      response.truncated = answer->cut;
      // Without a verdict from the client, the body is reported as not known to be UTF-8.
      response.utf8 = answer->utf8.value_or(false);
      auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      response.duration_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(0, elapsed));
      return response;
    }
    if (net::redirect_turns_to_get(answer->status, hop.method)) {
      hop.method = "GET";
      // The body and the headers describing it must go together, or the GET would announce content
      // it does not carry.
      hop.body.reset();
      hop.headers.remove("content-type");
      hop.headers.remove("content-length");
    }
    // The location replaces the whole URL and is parsed without a base, so it has to be absolute
    // by now.
    hop.url = answer->location;
  }
}

}  // namespace zelkor::data
