/*
 * Repairs UTF-8 before trimming, so the Unicode trim works on valid text.
 */
#include "llm/stream_text.h"

#include "lib/text_utf8.h"

namespace zelkor::llm {

std::string stream_line(std::string_view raw) {
  std::string line = text::make_valid_utf8(raw);
  return std::string(text::trim_end_unicode(line));
}

}  // namespace zelkor::llm
