/*
 * Strips ASCII whitespace from both ends without copying, so the result lives only as long as the
 * caller's buffer.
 */
#include "decisions/text.h"

namespace zelkor::decisions {

std::string_view trim(std::string_view text) {
  auto start = text.find_first_not_of(" \t\r\n\f\v");
  if (start == std::string_view::npos) return {};
  auto end = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(start, end - start + 1);
}

}  // namespace zelkor::decisions
