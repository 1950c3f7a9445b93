#include "decisions/text.h"

#include <cctype>

namespace zelkor::decisions {
std::string_view trim(std::string_view text) {
  auto start = text.find_first_not_of(" \t\r\n\f\v");
  if (start == std::string_view::npos) return {};
  auto end = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(start, end - start + 1);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace zelkor::decisions
