#include "llm/stream_text.h"

#include <algorithm>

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

bool LineSplitter::push(std::string_view chunk, const LineFn& on_line) {
  const std::size_t unseen = m_buffer.size();  // the kept text holds no line feed: look only at the new bytes
  m_buffer.append(chunk);
  std::size_t start = 0;
  std::size_t feed = 0;
  while ((feed = m_buffer.find('\n', std::max(start, unseen))) != std::string::npos) {
    std::string line = text::make_valid_utf8(std::string_view(m_buffer).substr(start, feed - start));
    std::string_view trimmed = text::trim_end_unicode(line);
    if (!trimmed.empty()) on_line(std::string(trimmed));
    start = feed + 1;
  }
  m_buffer.erase(0, start);
  return m_buffer.size() <= MAX_LINE_BYTES;
}

std::string LineSplitter::take_rest() {
  std::string rest = text::make_valid_utf8(m_buffer);
  m_buffer.clear();
  return std::string(text::trim_unicode(rest));
}

}  // namespace zelkor::llm
