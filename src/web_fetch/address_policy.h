#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct sockaddr;

namespace zelkor::web_fetch {

// One IPv4 or IPv6 address, in network byte order. IPv4 uses the first four bytes.
struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};

  static IpAddress v4_of(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
  std::array<std::uint8_t, 4> v4() const { return {bytes[0], bytes[1], bytes[2], bytes[3]}; }
  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

// Strict literal forms only: dotted-quad IPv4 or an IPv6 text (no brackets, no zone).
std::optional<IpAddress> parse_ip_literal(std::string_view text);

// The IPv4 spellings that browsers and inet_aton accept: 1 to 4 parts, each decimal, octal (leading 0) or
// hex (0x), the last part filling the remaining bytes ("2130706433", "0x7f.1", "0177.0.0.1", "127.1").
// One trailing dot is allowed. Anything else, or a value out of range, gives nullopt.
std::optional<IpAddress> parse_ipv4_number_forms(std::string_view host);

// Whether a host name "ends in a number" the way the URL standard decides that it must be an IPv4 address.
bool host_ends_in_number(std::string_view host);

std::optional<IpAddress> from_sockaddr(const struct sockaddr* address);
std::string to_string(const IpAddress& address);

bool is_public_v4(std::array<std::uint8_t, 4> address);
bool is_public_ip(const IpAddress& address);

// Decides which addresses a fetch may connect to. Production uses is_public_ip; tests widen it so that a
// loopback server can stand in for a public host.
using AddressPolicy = std::function<bool(const IpAddress&)>;

}  // namespace zelkor::web_fetch
