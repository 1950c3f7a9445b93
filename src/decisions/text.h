#pragma once

#include <string>
#include <string_view>

namespace zelkor::decisions {

// The bytes as UTF-8 text, each maximal invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

std::string_view trim(std::string_view text);
std::string ascii_lower(std::string_view text);

}  // namespace zelkor::decisions
