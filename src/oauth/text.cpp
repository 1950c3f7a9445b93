/*
 * Cuts UTF-8 text at a byte limit without splitting a character, and escapes text for HTML.
 */
#include "oauth/text.h"

namespace zelkor::oauth {
namespace {

// UTF-8 continuation bytes have the bit form 10xxxxxx.
bool continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

}  // namespace

std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // text[end] is the first byte left out, and it exists because the text is longer than the limit.
  // For "aé" (3 bytes) and limit 2 it is a continuation byte, so the cut moves back to 1.
  std::size_t end = limit;
  while (end > 0 && continuation(static_cast<unsigned char>(text[end]))) --end;
  return text.substr(0, end);
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace zelkor::oauth
