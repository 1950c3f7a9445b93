#include "llm/stream_text.h"

#include "lib/text_utf8.h"

namespace zelkor::llm {

std::string redact(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  constexpr std::string_view MARK = "[redacted]";
  std::size_t at = 0;
  while ((at = text.find(secret, at)) != std::string::npos) {
    text.replace(at, secret.size(), MARK);
    at += MARK.size();
  }
  return text;
}

std::string stream_line(std::string_view raw) {
  std::string line = text::make_valid_utf8(raw);
  return std::string(text::trim_end_unicode(line));
}

}  // namespace zelkor::llm
