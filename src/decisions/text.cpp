#include "decisions/text.h"

#include <algorithm>
#include <cctype>

namespace zelkor::decisions {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

bool continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// Length of the valid sequence at `at`, or 0 with `bad` set to the length of the maximal invalid subpart.
std::size_t sequence_at(std::string_view s, std::size_t at, std::size_t& bad) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char lead = byte(at);
  bad = 1;
  if (lead < 0x80) return 1;
  std::size_t need = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (at + k >= s.size()) return 0;
    unsigned char c = byte(at + k);
    bool ok = k == 1 ? (c >= low && c <= high) : continuation(c);
    if (!ok) return 0;
    bad = k + 1;
  }
  return need + 1;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t bad = 1;
    std::size_t length = sequence_at(bytes, at, bad);
    if (length > 0) {
      out.append(bytes.substr(at, length));
      at += length;
    } else {
      out.append(REPLACEMENT);
      at += bad;
    }
  }
  return out;
}

std::string_view trim(std::string_view text) {
  auto start = text.find_first_not_of(" \t\r\n\f\v");
  if (start == std::string_view::npos) return {};
  auto end = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(start, end - start + 1);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace zelkor::decisions
