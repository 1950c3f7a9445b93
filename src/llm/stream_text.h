#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace zelkor::llm {

// Every occurrence of `secret` replaced by "[redacted]"; an empty secret changes nothing.
std::string redact(std::string text, std::string_view secret);

// The longest line kept while its line feed is awaited.
inline constexpr std::size_t MAX_LINE_BYTES = 32 * 1024 * 1024;

// Cuts a byte stream into text lines at each line feed. A line feed never occurs inside a multi-byte
// UTF-8 sequence, so splitting before decoding keeps a character that spans two chunks whole.
class LineSplitter {
 public:
  using LineFn = std::function<void(std::string line)>;

  // Appends a chunk and hands over each complete line: trailing white space trimmed, empty ones skipped.
  // False when the text still waiting for its line feed has grown past MAX_LINE_BYTES.
  bool push(std::string_view chunk, const LineFn& on_line);
  // The text after the last line feed, trimmed at both ends (empty when nothing is left).
  std::string take_rest();

 private:
  std::string m_buffer;
};

}  // namespace zelkor::llm
