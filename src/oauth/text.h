#pragma once

#include <string>
#include <string_view>

namespace zelkor::oauth {

// The longest prefix of valid UTF-8 `text` of at most `limit` bytes that ends on a character boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t limit);

// Text made safe to stand in HTML content or an attribute value.
std::string html_escape(std::string_view text);

}  // namespace zelkor::oauth
