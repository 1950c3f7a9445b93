/*
 * Parses web addresses with libcurl's URL API and normalises them, both for text passed in and for
 * redirect targets. Both entry points trim the input, look at its scheme, fill a curl handle and
 * hand it to finish(), which applies the remaining rules and derives text, scheme, host and port
 * from that handle. The handle is stored in the WebUrl only after finish() succeeds, so a later
 * redirect resolves against the normalised address.
 */
#include "web_fetch/web_url.h"

#include <curl/curl.h>
#include <idn2.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "lib/text.h"
#include "lib/text_utf8.h"
#include "web_fetch/address_policy.h"

namespace zelkor::web_fetch {

namespace {

using UrlHandle = std::shared_ptr<CURLU>;

// The deleter travels with the shared pointer, so cleanup still runs once WebUrl holds the handle
// as shared_ptr<void>.
UrlHandle wrap(CURLU* handle) {
  return UrlHandle(handle, [](CURLU* h) { curl_url_cleanup(h); });
}

// Copies the part into a std::string and frees curl's allocation. An absent part and a failed read
// both give nullopt.
std::optional<std::string> get_part(CURLU* handle, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(handle, part, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string text(value);
  curl_free(value);
  return text;
}

// The scheme written at the start of `text` ("letter, then letters, digits, + . -, then a colon"), lower-cased.
std::optional<std::string> leading_scheme(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return std::nullopt;
  for (std::size_t i = 1; i < text.size(); ++i) {
    unsigned char ch = static_cast<unsigned char>(text[i]);
    if (ch == ':') return text::ascii_lower(std::string(text.substr(0, i)));
    // The first character outside the scheme alphabet ends the search, so a later colon doesn't
    // count: "a/b:c" has no scheme.
    if (!std::isalnum(ch) && ch != '+' && ch != '.' && ch != '-') return std::nullopt;
  }
  return std::nullopt;
}

std::string scheme_message(const std::string& scheme) {
  return "Only http and https pages can be read, not " + scheme + ".";
}

bool is_web_scheme(const std::string& scheme) {
  return scheme == "http" || scheme == "https";
}

// The ASCII form of a host name, with the UTS #46 mapping browsers use. The client's own conversion depends
// on the process locale, so it is done here, where the guard, the pin and the request all see one name.
std::optional<std::string> ascii_host(const std::string& host) {
  bool ascii = std::all_of(host.begin(), host.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
  // Pure ASCII names need only lower-casing and skip the IDN library.
  if (ascii) return text::ascii_lower(host);
  char* converted = nullptr;
  if (idn2_to_ascii_8z(host.c_str(), &converted, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL) != IDN2_OK) {
    if (converted != nullptr) idn2_free(converted);
    return std::nullopt;
  }
  std::string lowered = text::ascii_lower(converted);
  idn2_free(converted);
  return lowered;
}

// Checks the URL rules on a parsed handle and writes the normalised host back into it.
std::expected<WebUrl, std::string> finish(UrlHandle handle, const std::string& invalid_message, std::string& text,
                                          std::string& scheme, std::string& host, std::uint16_t& port) {
  auto found_scheme = get_part(handle.get(), CURLUPART_SCHEME);
  if (!found_scheme) return std::unexpected(invalid_message);
  scheme = text::ascii_lower(*found_scheme);
  if (!is_web_scheme(scheme)) return std::unexpected(scheme_message(scheme));
  auto user = get_part(handle.get(), CURLUPART_USER);
  auto password = get_part(handle.get(), CURLUPART_PASSWORD);
  if ((user && !user->empty()) || (password && !password->empty()))
    return std::unexpected("URLs with embedded credentials are not allowed.");
  // An empty user or password ("http://@host/") is dropped, as the URL standard does.
  if (user) curl_url_set(handle.get(), CURLUPART_USER, nullptr, 0);
  if (password) curl_url_set(handle.get(), CURLUPART_PASSWORD, nullptr, 0);
  if (auto raw = get_part(handle.get(), CURLUPART_HOST); raw && !raw->empty()) {
    auto ascii = ascii_host(*raw);
    if (!ascii) return std::unexpected(invalid_message);
    std::string normal = *ascii;
    // Brackets mark an IPv6 literal. They are removed for parsing and put back around the
    // canonical form, so "[0:0::1]" becomes "[::1]".
    if (normal.front() == '[' && normal.back() == ']') {
      auto literal = parse_ip_literal(std::string_view(normal).substr(1, normal.size() - 2));
      if (!literal || !literal->v6) return std::unexpected(invalid_message);
      normal = "[" + to_string(*literal) + "]";
    } else if (host_ends_in_number(normal)) {
      // Browsers read such a host as an IPv4 address in any base; the guard must see the same address.
      auto literal = parse_ipv4_number_forms(normal);
      // A host that ends in a number but isn't a valid IPv4 form, such as "1.2.3.4.5", is refused
      // and never treated as a name.
      if (!literal) return std::unexpected(invalid_message);
      normal = to_string(*literal);
    }
    // The host must be written back before the URL is serialised below, or the text would still
    // show the old spelling.
    if (curl_url_set(handle.get(), CURLUPART_HOST, normal.c_str(), 0) != CURLUE_OK)
      return std::unexpected(invalid_message);
    host = normal;
  }
  auto port_text = get_part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  // The parser rejects ports above 65535, so the narrowing cast keeps the value.
  port = port_text ? static_cast<std::uint16_t>(std::stoul(*port_text)) : (scheme == "https" ? 443 : 80);
  // Read without the default-port flag, so an address written without a port stays without one in
  // the text.
  auto serialised = get_part(handle.get(), CURLUPART_URL);
  if (!serialised) return std::unexpected(invalid_message);
  text = *serialised;
  return {};
}

}  // namespace

std::expected<WebUrl, std::string> parse_web_url(std::string_view text) {
  const std::string invalid = "'" + std::string(text) + "' is not a valid URL.";
  auto trimmed = text::trim_unicode(text);
  // The parser takes a C string and would stop at an embedded NUL, leaving the rest of the text
  // unread.
  if (trimmed.find('\0') != std::string_view::npos) return std::unexpected(invalid);
  auto scheme = leading_scheme(trimmed);
  if (!scheme) return std::unexpected(invalid);
  // Checked before curl parses, since curl rejects schemes it doesn't support and the user would
  // get the general "not a valid URL" sentence.
  if (!is_web_scheme(*scheme)) return std::unexpected(scheme_message(*scheme));
  CURLU* raw = curl_url();
  if (raw == nullptr) return std::unexpected(invalid);
  auto handle = wrap(raw);
  if (curl_url_set(raw, CURLUPART_URL, std::string(trimmed).c_str(), CURLU_URLENCODE) != CURLUE_OK)
    return std::unexpected(invalid);
  WebUrl url;
  auto checked = finish(handle, invalid, url.m_text, url.m_scheme, url.m_host, url.m_port);
  if (!checked) return std::unexpected(checked.error());
  url.m_handle = handle;
  return url;
}

std::expected<WebUrl, std::string> WebUrl::follow(std::string_view location) const {
  const std::string invalid = m_host + " redirected to an invalid URL.";
  auto trimmed = text::trim_unicode(location);
  if (trimmed.empty() || trimmed.find('\0') != std::string_view::npos) return std::unexpected(invalid);
  // A missing scheme is fine here, unlike in parse_web_url, because the target may be relative.
  if (auto scheme = leading_scheme(trimmed); scheme && !is_web_scheme(*scheme))
    return std::unexpected(scheme_message(*scheme));
  // Setting a URL changes the handle, so the work is done on a duplicate. This address, and copies
  // sharing its handle, stay as they were.
  CURLU* raw = curl_url_dup(static_cast<CURLU*>(m_handle.get()));
  if (raw == nullptr) return std::unexpected(invalid);
  auto handle = wrap(raw);
  if (curl_url_set(raw, CURLUPART_URL, std::string(trimmed).c_str(), CURLU_URLENCODE) != CURLUE_OK)
    return std::unexpected(invalid);
  WebUrl next;
  auto checked = finish(handle, invalid, next.m_text, next.m_scheme, next.m_host, next.m_port);
  if (!checked) return std::unexpected(checked.error());
  next.m_handle = handle;
  return next;
}

}  // namespace zelkor::web_fetch
