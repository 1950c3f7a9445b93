#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/redaction.h"

namespace zelkor {

using ResponseHeaders = std::map<std::string, std::string>;

// Response headers as the page sees them: lower-case names; values with a byte other than tab or 0x20-0x7E left
// out; repeats joined with ", " in arrival order. Every value is scrubbed.
ResponseHeaders collect_headers(const std::vector<std::pair<std::string, std::string>>& headers,
                                const Redaction& redaction = Redaction());

namespace net {

// An HTTP token, as a method or a header name is: one or more of the RFC 9110 tchar characters.
bool is_http_token(std::string_view text);
inline bool valid_header_name(std::string_view name) {
  return is_http_token(name);
}

// True when `value` holds no line break or NUL, so it cannot end its header line early.
bool valid_header_value(std::string_view value);

// True when a received value is visible ASCII and tab only: what the page is shown of a response header.
bool visible_header_value(std::string_view value);

}  // namespace net

}  // namespace zelkor
