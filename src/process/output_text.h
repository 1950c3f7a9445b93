#pragma once

#include <string>
#include <string_view>

namespace zelkor::process {

// The line without terminal escape sequences (colour codes, cursor moves, window titles).
std::string strip_ansi_codes(std::string_view line);

// True when the text holds nothing but Unicode white space.
bool is_blank(std::string_view text);

}  // namespace zelkor::process
