#include "process/output_text.h"

#include "lib/text_utf8.h"

namespace zelkor::process {
namespace {

constexpr char ESC = '\x1b';
constexpr char BEL = '\x07';

// Byte length of the character at `i` of valid UTF-8 text.
std::size_t char_length(std::string_view text, std::size_t i) {
  std::size_t length = text::valid_sequence_length(text, i);
  return length == 0 ? 1 : length;
}

}  // namespace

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

bool is_blank(std::string_view chars) {
  for (std::size_t i = 0; i < chars.size();) {
    std::size_t length = text::valid_sequence_length(chars, i);
    if (length == 0 || !text::is_unicode_white_space(text::code_point_at(chars, i, length))) return false;
    i += length;
  }
  return true;
}

}  // namespace zelkor::process
