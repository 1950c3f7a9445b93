/*
 * Turns received headers into one map sorted by name, dropping, scrubbing and joining values on
 * the way, and holds the byte rules for names and values. Of those rules, `collect_headers`
 * applies only `visible_header_value`.
 */
#include "lib/http_headers.h"

#include <algorithm>

#include "lib/text.h"

namespace zelkor {

ResponseHeaders collect_headers(const std::vector<std::pair<std::string, std::string>>& headers,
                                const Redaction& redaction) {
  ResponseHeaders out;
  for (const auto& [name, value] : headers) {
    if (!net::visible_header_value(value)) continue;
    std::string key = text::ascii_lower(name);
    std::string clean = scrub(value, redaction);
    auto [it, inserted] = out.try_emplace(std::move(key), clean);
    // Each value is scrubbed before it is joined: `A: 1` then `a: 2` ends as `a` holding `1, 2`.
    if (!inserted) it->second.append(", ").append(clean);
  }
  return out;
}

namespace net {

bool is_http_token(std::string_view text) {
  static constexpr std::string_view SPECIALS = "!#$%&'*+-.^_`|~";
  // `all_of` is true for an empty range, so empty text is refused separately.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           SPECIALS.find(c) != std::string_view::npos;
  });
}

bool valid_header_value(std::string_view value) {
  // The length 3 keeps the NUL in the set; without it the view would end before that byte.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool visible_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
  });
}

}  // namespace net

}  // namespace zelkor
