#include "web_fetch/address_policy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <vector>

namespace zelkor::web_fetch {

IpAddress IpAddress::v4_of(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  IpAddress address;
  address.bytes[0] = a;
  address.bytes[1] = b;
  address.bytes[2] = c;
  address.bytes[3] = d;
  return address;
}

std::optional<IpAddress> parse_ip_literal(std::string_view text) {
  if (text.empty() || text.size() > 64) return std::nullopt;
  std::string copy(text);
  IpAddress address;
  if (inet_pton(AF_INET, copy.c_str(), address.bytes.data()) == 1) return address;
  if (inet_pton(AF_INET6, copy.c_str(), address.bytes.data()) == 1) {
    address.v6 = true;
    return address;
  }
  return std::nullopt;
}

namespace {

// One part of a numeric IPv4 spelling; nullopt when it is not a number in any of the three bases.
std::optional<std::uint64_t> parse_ipv4_part(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int base = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    base = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    base = 8;
    part.remove_prefix(1);
  }
  if (part.empty()) return 0;  // "0x" alone is zero, as browsers read it
  if (part.size() > 32) return std::nullopt;
  std::uint64_t value = 0;
  for (char ch : part) {
    int digit;
    if (ch >= '0' && ch <= '9')
      digit = ch - '0';
    else if (base == 16 && ch >= 'a' && ch <= 'f')
      digit = ch - 'a' + 10;
    else if (base == 16 && ch >= 'A' && ch <= 'F')
      digit = ch - 'A' + 10;
    else
      return std::nullopt;
    if (digit >= base) return std::nullopt;
    value = value * base + digit;
    if (value > 0xFFFFFFFFull) return value;  // already out of range; the caller refuses it
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto dot = host.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(host.substr(start));
      break;
    }
    parts.push_back(host.substr(start, dot - start));
    start = dot + 1;
  }
  return parts;
}

}  // namespace

std::optional<IpAddress> parse_ipv4_number_forms(std::string_view host) {
  if (host.empty() || host.size() > 128) return std::nullopt;
  auto parts = split_dots(host);
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  if (parts.empty() || parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto value = parse_ipv4_part(part);
    if (!value) return std::nullopt;
    numbers.push_back(*value);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  std::uint64_t last_limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= last_limit) return std::nullopt;
  std::uint32_t value = static_cast<std::uint32_t>(numbers.back());
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) value += static_cast<std::uint32_t>(numbers[i]) << (8 * (3 - i));
  return IpAddress::v4_of(value >> 24, (value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
}

bool host_ends_in_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  auto last = parts.back();
  if (last.empty()) return false;
  bool all_digits = true;
  for (char ch : last) all_digits = all_digits && ch >= '0' && ch <= '9';
  if (all_digits) return true;
  return parse_ipv4_part(last).has_value() && last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X');
}

std::optional<IpAddress> from_sockaddr(const struct sockaddr* address) {
  if (address == nullptr) return std::nullopt;
  IpAddress result;
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    std::memcpy(result.bytes.data(), &v4->sin_addr, 4);
    return result;
  }
  if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    std::memcpy(result.bytes.data(), &v6->sin6_addr, 16);
    result.v6 = true;
    return result;
  }
  return std::nullopt;
}

std::string to_string(const IpAddress& address) {
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(address.v6 ? AF_INET6 : AF_INET, address.bytes.data(), text, sizeof text);
  return text;
}

bool is_public_v4(std::array<std::uint8_t, 4> address) {
  auto [a, b, c, d] = address;
  (void)d;
  if (a == 0 || a == 10 || a == 127) return false;
  if (a == 100 && b >= 64 && b <= 127) return false;
  if (a == 169 && b == 254) return false;
  if (a == 172 && b >= 16 && b <= 31) return false;
  if (a == 192 && b == 0 && (c == 0 || c == 2)) return false;
  if (a == 192 && b == 168) return false;
  if (a == 198 && (b == 18 || b == 19)) return false;
  if (a == 198 && b == 51 && c == 100) return false;
  if (a == 203 && b == 0 && c == 113) return false;
  if (a >= 224) return false;
  return true;
}

bool is_public_ip(const IpAddress& address) {
  if (!address.v6) return is_public_v4(address.v4());
  const auto& x = address.bytes;
  auto zero_through = [&](std::size_t end) {
    for (std::size_t i = 0; i < end; ++i)
      if (x[i] != 0) return false;
    return true;
  };
  auto embedded_at = [&](std::size_t offset) -> std::array<std::uint8_t, 4> {
    return {x[offset], x[offset + 1], x[offset + 2], x[offset + 3]};
  };
  // The first 96 bits zero: ::, ::1 and the old IPv4-compatible form, none of which a public page uses.
  if (zero_through(12)) return false;
  // ::ffff:a.b.c.d reaches the IPv4 address itself.
  if (zero_through(10) && x[10] == 0xFF && x[11] == 0xFF) return is_public_v4(embedded_at(12));
  // ::ffff:0:a.b.c.d (IPv4-translated, SIIT) is translated to the IPv4 address too.
  if (zero_through(8) && x[8] == 0xFF && x[9] == 0xFF && x[10] == 0 && x[11] == 0) return is_public_v4(embedded_at(12));
  // NAT64 (64:ff9b::/96) is translated to its embedded IPv4 address by the gateway; 64:ff9b:1::/48 is
  // for local translators only.
  if (x[0] == 0x00 && x[1] == 0x64 && x[2] == 0xFF && x[3] == 0x9B) {
    bool well_known = true;
    for (std::size_t i = 4; i < 12; ++i) well_known = well_known && x[i] == 0;
    if (well_known) return is_public_v4(embedded_at(12));
    if (x[4] == 0x00 && x[5] == 0x01) return false;
  }
  // 6to4 (2002::/16) carries its relay's IPv4 address in bits 16..47.
  if (x[0] == 0x20 && x[1] == 0x02) return is_public_v4(embedded_at(2));
  if (x[0] == 0xFE && (x[1] & 0xC0) == 0x80) return false;                         // fe80::/10 link-local
  if (x[0] == 0xFE && (x[1] & 0xC0) == 0xC0) return false;                         // fec0::/10 old site-local
  if ((x[0] & 0xFE) == 0xFC) return false;                                         // fc00::/7 unique local
  if (x[0] == 0xFF) return false;                                                  // ff00::/8 multicast
  if (x[0] == 0x20 && x[1] == 0x01 && x[2] == 0x0D && x[3] == 0xB8) return false;  // 2001:db8::/32
  return true;
}

}  // namespace zelkor::web_fetch
