/*
 * Decides whether a URL may take a bearer token: https passes by its prefix, while for http
 * libcurl parses out the host, which must then name this computer. A URL that can't be parsed is
 * refused.
 */
#include "lib/token_rules.h"

#include <arpa/inet.h>

#include <memory>
#include <string>

#include <curl/curl.h>

#include "lib/text.h"

namespace zelkor::net {

bool is_loopback_host(std::string_view host) {
  std::string name = text::ascii_lower(host);
  if (name == "localhost" || name == "[::1]" || name == "::1") return true;
  in_addr v4{};
  return ::inet_pton(AF_INET, name.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

bool may_carry_bearer(std::string_view url) {
  if (url.starts_with("https://")) return true;
  if (!url.starts_with("http://")) return false;
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return false;
  char* host = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return false;
  bool loopback = is_loopback_host(host);
  curl_free(host);
  return loopback;
}

}  // namespace zelkor::net
