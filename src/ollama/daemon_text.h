#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace zelkor::ollama {

// The bytes as UTF-8 text: every invalid sequence becomes U+FFFD.
std::string make_valid_utf8(std::string_view bytes);

// Unicode white space removed from the end, or from both ends. The text must be valid UTF-8.
std::string_view trim_end_unicode(std::string_view text);
std::string_view trim_unicode(std::string_view text);

// At most the first `count` characters (code points) of valid UTF-8 text.
std::string first_characters(std::string_view text, std::size_t count);

// Every occurrence of `secret` replaced by "[redacted]"; an empty secret changes nothing.
std::string redact(std::string text, std::string_view secret);

// Cuts a byte stream into text lines at each line feed. A line feed never occurs inside a multi-byte
// UTF-8 sequence, so splitting before decoding keeps a character that spans two chunks whole.
class LineSplitter {
 public:
  using LineFn = std::function<void(std::string line)>;

  // Appends a chunk and hands over each complete line: trailing white space trimmed, empty ones skipped.
  void push(std::string_view chunk, const LineFn& on_line);
  // The text after the last line feed, trimmed at both ends (empty when nothing is left).
  std::string take_rest();

 private:
  std::string m_buffer;
};

}  // namespace zelkor::ollama
