#pragma once

#include <string>
#include <string_view>

namespace zelkor::sql {

// The ASCII white space that C's isspace names, without the locale.
bool is_space(char c);
std::string trim(std::string_view text);
std::string ascii_lower(std::string_view text);
// The value of one hex digit, or -1.
int hex_value(char c);
// The standard Base64 alphabet with "=" padding.
std::string base64_encode(std::string_view bytes);

}  // namespace zelkor::sql
