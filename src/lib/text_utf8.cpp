#include "lib/text_utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace zelkor::text {
namespace {

// The length a sequence that starts with the byte at `i` must have (0 for a byte that starts none), and in
// `good` how many of its bytes are there and valid (Unicode table 3-7).
std::size_t sequence_at(const unsigned char* p, std::size_t n, std::size_t i, std::size_t& good) {
  unsigned char c = p[i];
  good = 1;
  if (c < 0x80) return 1;
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c == 0xE0) {
    len = 3, lo = 0xA0;
  } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
    len = 3;
  } else if (c == 0xED) {
    len = 3, hi = 0x9F;
  } else if (c == 0xF0) {
    len = 4, lo = 0x90;
  } else if (c >= 0xF1 && c <= 0xF3) {
    len = 4;
  } else if (c == 0xF4) {
    len = 4, hi = 0x8F;
  } else {
    good = 0;
    return 0;
  }
  for (std::size_t k = 1; k < len && i + k < n; ++k) {
    unsigned char b = p[i + k];
    unsigned char low = k == 1 ? lo : 0x80, high = k == 1 ? hi : 0xBF;
    if (b < low || b > high) break;
    ++good;
  }
  return len;
}

// Decodes the code point that ends at `end` (exclusive) in valid UTF-8; sets `start`.
char32_t code_point_before(std::string_view s, std::size_t end, std::size_t& start) {
  start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  auto lead = static_cast<unsigned char>(s[start]);
  std::size_t length = end - start;
  char32_t cp = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
  for (std::size_t k = start + 1; k < end; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[k]) & 0x3F);
  return cp;
}

}  // namespace

std::size_t valid_sequence_length(std::string_view text, std::size_t i) {
  std::size_t good = 0;
  std::size_t len = sequence_at(reinterpret_cast<const unsigned char*>(text.data()), text.size(), i, good);
  return len > 0 && good == len ? len : 0;
}

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t i = 0; i < bytes.size();) {
    // Thirty-two ASCII bytes at a time, then eight: most texts are mostly ASCII, and a long body is read at the
    // speed of memory rather than of one test per word.
    if (i + 32 <= bytes.size()) {
      std::uint64_t words[4];
      std::memcpy(words, p + i, 32);
      if (((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ull) == 0) {
        i += 32;
        continue;
      }
    }
    std::uint64_t word;
    if (i + 8 <= bytes.size() && (std::memcpy(&word, p + i, 8), (word & 0x8080808080808080ull) == 0)) {
      i += 8;
      continue;
    }
    std::size_t length = valid_sequence_length(bytes, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

void Utf8Check::advance(std::string_view text) {
  if (!m_valid) return;
  if (m_checked > text.size()) m_checked = 0;  // a text that was replaced is read again
  std::size_t end = text.size();
  // A lead byte never continues another character, so the text splits there: a character that has not all
  // come yet is left for the next call.
  std::size_t continuations = 0;
  while (continuations < 3 && end - continuations > m_checked &&
         (static_cast<unsigned char>(text[end - continuations - 1]) & 0xC0) == 0x80) {
    ++continuations;
  }
  if (end - continuations > m_checked) {
    const auto lead = static_cast<unsigned char>(text[end - continuations - 1]);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (length > continuations + 1) end -= continuations + 1;
  }
  m_valid = is_valid_utf8(text.substr(m_checked, end - m_checked));
  m_checked = end;
}

bool Utf8Check::valid(std::string_view text) {
  if (!m_valid) return false;
  if (m_checked > text.size()) m_checked = 0;
  m_valid = is_valid_utf8(text.substr(m_checked));
  m_checked = text.size();
  return m_valid;
}

char32_t code_point_at(std::string_view text, std::size_t i, std::size_t& length) {
  auto lead = static_cast<unsigned char>(text[i]);
  length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (i + length > text.size()) length = text.size() - i;
  char32_t cp = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
  for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  return cp;
}

std::string make_valid_utf8(std::string_view bytes, Utf8Repair repair) {
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  std::size_t i = 0;
  std::size_t valid_start = 0;
  auto flush_valid = [&](std::size_t end) { out.append(bytes.substr(valid_start, end - valid_start)); };
  while (i < n) {
    // Eight ASCII bytes at a time: most texts are mostly ASCII.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      if ((word & 0x8080808080808080ull) != 0) break;
      i += 8;
    }
    if (i >= n) break;
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t good = 0;
    std::size_t len = sequence_at(p, n, i, good);
    if (len > 0 && good == len) {
      i += len;
      continue;
    }
    flush_valid(i);
    out.append(REPLACEMENT_CHARACTER);
    i += (repair == Utf8Repair::EachByte || good == 0) ? 1 : good;
    valid_start = i;
  }
  flush_valid(n);
  return out;
}

std::string make_valid_utf8(std::string&& bytes) {
  // Cheap test first: text that is valid already is handed back without a copy.
  if (is_valid_utf8(bytes)) return std::move(bytes);
  return make_valid_utf8(std::string_view(bytes));
}

bool is_unicode_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

std::string_view trim_end_unicode(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = 0;
    if (!is_unicode_white_space(code_point_before(text, end, start))) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_unicode(std::string_view text) {
  text = trim_end_unicode(text);
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = 0;
    if (!is_unicode_white_space(code_point_at(text, begin, length))) break;
    begin += length;
  }
  return text.substr(begin);
}

std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < count && i < text.size(); ++n) {
    std::size_t length = 0;
    code_point_at(text, i, length);
    i += length;
  }
  return std::string(text.substr(0, i));
}

}  // namespace zelkor::text
