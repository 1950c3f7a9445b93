/*
 * Trims, changes case and converts percent escapes and Base64 byte by byte, without using the
 * locale. The trims share one template and return views into the caller's text, which must outlive
 * them; the case and encoding functions build new strings. Percent decoding leaves malformed
 * escapes in place instead of failing, so none of these functions reports an error.
 */
#include "lib/text.h"

#include <algorithm>
#include <cstdint>

namespace zelkor::text {
namespace {

// Bytes of a UTF-8 multi-byte character lie outside A-Z whether char is signed or not, so they
// pass unchanged.
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

template <typename IsSpace>
std::string_view trim_where(std::string_view text, IsSpace is_space) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string_view trim_ascii(std::string_view text) {
  // The range from '\t' to '\r' is the five bytes 0x09 to 0x0D, with vertical tab and form feed
  // among them.
  return trim_where(text, [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

std::string_view trim_spaces_and_newlines(std::string_view text) {
  return trim_where(text, [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), upper);
  return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // With both end iterators given, std::equal is false for different lengths and never reads past
  // the shorter text.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) { return lower(x) == lower(y); });
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view escaped, PlusSign plus) {
  std::string bytes;
  bytes.reserve(escaped.size());
  // One pass, so decoded bytes are not decoded again: "%2B" gives "+" even with PlusSign::Space.
  // In "%%41" the first "%" has no two digits after it and stays, then "%41" gives "A".
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    char c = escaped[i];
    if (c == '+' && plus == PlusSign::Space) {
      bytes += ' ';
    } else if (c == '%' && i + 2 < escaped.size() && hex_value(escaped[i + 1]) >= 0 && hex_value(escaped[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(escaped[i + 1]) * 16 + hex_value(escaped[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  return bytes;
}

std::string percent_encode(std::string_view bytes, PlusSign plus) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    // Unsigned, because a negative char shifted right would give a negative index into HEX. Byte
    // 0xE2 gives digits 14 and 2, so "%E2".
    auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += c;
    } else if (c == ' ' && plus == PlusSign::Space) {
      out += '+';
    } else {
      out += '%';
      out += HEX[byte >> 4];
      out += HEX[byte & 15];
    }
  }
  return out;
}

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet) {
  const std::string_view digits = alphabet == Base64Alphabet::Standard
                                      ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
                                      : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
  std::size_t i = 0;
  // Three bytes make 24 bits, read as four 6-bit digits: "foo" is 0x666F6F, digits 25, 38, 61 and
  // 47, so "Zm9v".
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t n = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    out += digits[(n >> 18) & 63];
    out += digits[(n >> 12) & 63];
    out += digits[(n >> 6) & 63];
    out += digits[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One or two bytes are left, and the missing low bits are zero. "f" gives digits 25 and 32, so
    // "Zg=="; "fo" gives 25, 38 and 60, so "Zm8=".
    std::uint32_t n = byte(i) << 16;
    if (rest == 2) n |= byte(i + 1) << 8;
    out += digits[(n >> 18) & 63];
    out += digits[(n >> 12) & 63];
    out += rest == 2 ? digits[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace zelkor::text
