#include "data/encoding.h"

#include <algorithm>
#include <cstdint>

#include "lib/text.h"

namespace zelkor::data {

namespace {

constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view BAD_BASE64 = "Request body is not valid base64.";

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The name of one query piece: the text before its first "=", or the whole piece.
std::string_view piece_name(std::string_view piece) {
  return piece.substr(0, piece.find('='));
}

}  // namespace

std::expected<std::string, std::string> base64_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '=') continue;
    int v = base64_value(c);
    if (v < 0) return std::unexpected(std::string(BAD_BASE64));
    bits = (bits << 6) | std::uint32_t(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += char((bits >> count) & 0xFF);
    }
  }
  return out;
}

std::string encode_once(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (is_unreserved(c)) {
      out += char(c);
    } else if (c == '%' && i + 2 < text.size() && text::hex_value(text[i + 1]) >= 0 &&
               text::hex_value(text[i + 2]) >= 0) {
      out.append(text.substr(i, 3));
      i += 2;
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

std::string strip_query_param(std::string_view url, std::string_view name) {
  auto hash = url.find('#');
  std::string_view base = url.substr(0, hash);
  auto question = base.find('?');
  std::string out;
  if (question == std::string_view::npos) {
    out.assign(base);
  } else {
    std::string encoded = encode_once(name);
    std::string_view query = base.substr(question + 1);
    std::string kept;
    std::size_t start = 0;
    while (start <= query.size()) {
      auto amp = query.find('&', start);
      auto piece = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
      auto piece_key = piece_name(piece);
      if (!piece.empty() && piece_key != name && piece_key != encoded) {
        if (!kept.empty()) kept += '&';
        kept.append(piece);
      }
      if (amp == std::string_view::npos) break;
      start = amp + 1;
    }
    out.assign(base.substr(0, question));
    if (!kept.empty()) out.append("?").append(kept);
  }
  if (hash != std::string_view::npos) out.append(url.substr(hash));
  return out;
}

std::string place_query_param(std::string_view url, std::string_view name, std::string_view value) {
  std::string stripped = strip_query_param(url, name);
  auto hash = stripped.find('#');
  std::string out = stripped.substr(0, hash);
  if (out.find('?') == std::string::npos) {
    out += '?';
  } else if (!out.ends_with('?') && !out.ends_with('&')) {
    out += '&';
  }
  out.append(encode_once(name)).append("=").append(encode_once(value));
  if (hash != std::string::npos) out.append(stripped.substr(hash));
  return out;
}

}  // namespace zelkor::data
