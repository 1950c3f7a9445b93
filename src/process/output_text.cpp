#include "process/output_text.h"

#include <utility>

namespace zelkor::process {
namespace {

constexpr char ESC = '\x1b';
constexpr char BEL = '\x07';
constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Byte length of the valid UTF-8 sequence at `i`, or 0 when it is not one (overlong forms, surrogates
// and values past U+10FFFF included).
std::size_t valid_sequence_length(std::string_view text, std::size_t i) {
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = at(i);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  if (at(i + 1) < low || at(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
  }
  return length;
}

char32_t decode(std::string_view text, std::size_t i, std::size_t length) {
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  if (length == 1) return at(i);
  char32_t value = at(i) & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) value = (value << 6) | (at(i + k) & 0x3F);
  return value;
}

bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Byte length of the character at `i` of valid UTF-8 text.
std::size_t char_length(std::string_view text, std::size_t i) {
  std::size_t length = valid_sequence_length(text, i);
  return length == 0 ? 1 : length;
}

}  // namespace

std::string to_valid_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t length = valid_sequence_length(bytes, i);
    if (length == 0) {
      text += REPLACEMENT;
      ++i;
    } else {
      text.append(bytes.substr(i, length));
      i += length;
    }
  }
  return text;
}

std::string strip_ansi_codes(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] != ESC) {
      out += line[i++];
      continue;
    }
    ++i;
    if (i >= line.size()) break;  // a lone ESC at the end
    char kind = line[i];
    if (kind == '[') {
      // Control sequence: up to and including the first final byte 0x40-0x7E.
      ++i;
      while (i < line.size() && !(line[i] >= 0x40 && line[i] <= 0x7E)) ++i;
      if (i < line.size()) ++i;
    } else if (kind == ']') {
      // Operating-system command: up to BEL or ESC backslash.
      ++i;
      bool ended = false;
      while (i < line.size() && !ended) {
        char c = line[i++];
        if (c == BEL) {
          ended = true;
        } else if (c == ESC) {
          // Examine what follows the ESC: a backslash ends, BEL ends, ESC checks again, else skipped.
          while (i < line.size()) {
            char next = line[i++];
            if (next == '\\' || next == BEL) {
              ended = true;
              break;
            }
            if (next != ESC) break;
          }
        }
      }
    } else {
      i += char_length(line, i);  // ESC and the one character after it
    }
  }
  return out;
}

bool is_blank(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = valid_sequence_length(text, i);
    if (length == 0 || !is_unicode_whitespace(decode(text, i, length))) return false;
    i += length;
  }
  return true;
}

std::vector<std::string> LineSplitter::feed(std::string_view bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\n') continue;
    m_pending.append(bytes.substr(start, i - start));
    if (!m_pending.empty() && m_pending.back() == '\r') m_pending.pop_back();
    lines.push_back(std::move(m_pending));
    m_pending.clear();
    start = i + 1;
  }
  m_pending.append(bytes.substr(start));
  return lines;
}

std::string LineSplitter::finish() { return std::exchange(m_pending, std::string()); }

}  // namespace zelkor::process
