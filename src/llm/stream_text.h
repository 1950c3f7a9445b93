#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelkor::llm {

// The longest line kept while its line feed is awaited.
inline constexpr std::size_t MAX_LINE_BYTES = 32 * 1024 * 1024;

// One answer line as the page gets it: decoded (invalid UTF-8 repaired) and trimmed of trailing white space.
std::string stream_line(std::string_view raw);

}  // namespace zelkor::llm
