#pragma once

#include <string>
#include <string_view>

namespace zelkor::oauth {

// The longest prefix of valid UTF-8 `text` of at most `limit` bytes that ends on a character boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t limit);

// Text made safe to stand in HTML content or an attribute value.
std::string html_escape(std::string_view text);

std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
bool iequals(std::string_view a, std::string_view b);

// An HTTP token (a method or a header name): one or more of the RFC 9110 tchar characters.
bool is_http_token(std::string_view text);

}  // namespace zelkor::oauth
