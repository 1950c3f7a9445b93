/*
 * Turns raw bytes into printable text: it repairs UTF-8, trims Unicode white space, cuts by
 * characters, masks a secret and splits a stream into lines. The trimming and cutting helpers
 * trust the lead byte of each character, so make_valid_utf8 has to run before them. LineSplitter
 * keeps that order: it finds a line feed in the raw bytes, repairs the line, then trims it. The
 * unfinished tail stays in m_buffer from one push to the next, until take_rest empties it.
 */
#include "ollama/daemon_text.h"

#include <cstdint>

namespace zelkor::ollama {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at `i`, or 0 with `consumed` set to the bytes of its maximal bad prefix.
std::size_t valid_sequence(std::string_view s, std::size_t i, std::size_t& consumed) {
  // Plain char may be signed, which would make bytes from 0x80 up negative and break the range
  // checks below.
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char lead = byte(i);
  // At least one byte is consumed even for a stray continuation byte, so the loop in
  // make_valid_utf8 moves forward.
  consumed = 1;
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // Only the second byte has a narrower range: after E0 and F0 it rules out overlong forms, after
  // ED surrogates, and after F4 values above U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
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
  for (std::size_t k = 1; k < length; ++k) {
    if (i + k >= s.size()) return 0;
    unsigned char c = byte(i + k);
    unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
    if (c < lo || c > hi) return 0;
    // For E2 82 41 this reaches 2 before 41 fails, so E2 82 becomes one replacement and 41 is read
    // again as "A".
    consumed = k + 1;
  }
  return length;
}

// Decodes the code point that ends at `end` (exclusive) in valid UTF-8; sets `start`.
std::uint32_t code_point_before(std::string_view s, std::size_t end, std::size_t& start) {
  // Needs `end` above 0. The loop steps back over continuation bytes (10xxxxxx) to the lead byte.
  start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  auto lead = static_cast<unsigned char>(s[start]);
  std::size_t length = end - start;
  // The mask keeps the payload bits of the lead. E3 80 80 gives 3, then 0xC0, then 0x3000.
  std::uint32_t cp = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
  for (std::size_t k = start + 1; k < end; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[k]) & 0x3F);
  return cp;
}

std::uint32_t code_point_at(std::string_view s, std::size_t i, std::size_t& length) {
  auto lead = static_cast<unsigned char>(s[i]);
  length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  // A character cut short by the end of the text is clamped, so no byte past the view is read.
  if (i + length > s.size()) length = s.size() - i;
  std::uint32_t cp = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
  for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return cp;
}

bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

}  // namespace

std::string make_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t consumed = 0;
    std::size_t length = valid_sequence(bytes, i, consumed);
    if (length == 0) {
      out += REPLACEMENT;
      i += consumed;
    } else {
      out.append(bytes.substr(i, length));
      i += length;
    }
  }
  return out;
}

std::string_view trim_end_unicode(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = 0;
    if (!is_white_space(code_point_before(text, end, start))) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_unicode(std::string_view text) {
  // With the end trimmed first, text of nothing but white space is already empty here and the loop
  // does not run.
  text = trim_end_unicode(text);
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = 0;
    if (!is_white_space(code_point_at(text, begin, length))) break;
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

std::string redact(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  constexpr std::string_view MARK = "[redacted]";
  std::size_t at = 0;
  while ((at = text.find(secret, at)) != std::string::npos) {
    text.replace(at, secret.size(), MARK);
    // Going on behind the mark keeps the inserted text out of the search; a secret such as "red"
    // would otherwise match inside it without end.
    at += MARK.size();
  }
  return text;
}

void LineSplitter::push(std::string_view chunk, const LineFn& on_line) {
  m_buffer.append(chunk);
  std::size_t start = 0;
  std::size_t feed = 0;
  // `start` is an offset into m_buffer, so on_line must not call back into this splitter.
  while ((feed = m_buffer.find('\n', start)) != std::string::npos) {
    std::string line = make_valid_utf8(std::string_view(m_buffer).substr(start, feed - start));
    std::string_view trimmed = trim_end_unicode(line);
    // Carriage return counts as white space, so lines ending in CR LF lose both.
    if (!trimmed.empty()) on_line(std::string(trimmed));
    start = feed + 1;
  }
  m_buffer.erase(0, start);
}

std::string LineSplitter::take_rest() {
  std::string text = make_valid_utf8(m_buffer);
  m_buffer.clear();
  return std::string(trim_unicode(text));
}

}  // namespace zelkor::ollama
