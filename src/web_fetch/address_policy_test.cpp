#include "web_fetch/address_policy.h"

#include <gtest/gtest.h>

#include "lib/testing/fakes.h"
#include "web_fetch/register.h"

namespace zelkor::web_fetch {
namespace {

// Parses an address the way a host in a URL is read: a strict literal first, then the numeric IPv4 spellings.
IpAddress address_of(const std::string& text) {
  if (auto literal = parse_ip_literal(text)) return *literal;
  auto numeric = parse_ipv4_number_forms(text);
  EXPECT_TRUE(numeric.has_value()) << text;
  return numeric.value_or(IpAddress{});
}

TEST(AddressPolicy, RefusesEveryLocalPrivateAndSpecialForm) {
  const char* refused[] = {
      // IPv4 ranges
      "0.0.0.0",
      "0.1.2.3",
      "10.0.0.1",
      "10.255.255.255",
      "100.64.0.0",
      "100.100.0.1",
      "100.127.255.255",
      "127.0.0.1",
      "127.255.0.9",
      "169.254.169.254",
      "172.16.0.1",
      "172.31.255.255",
      "192.0.0.8",
      "192.0.2.1",
      "192.168.1.1",
      "198.18.0.1",
      "198.19.255.255",
      "198.51.100.7",
      "203.0.113.9",
      "224.0.0.1",
      "239.255.255.250",
      "240.0.0.1",
      "255.255.255.255",
      // numeric IPv4 spellings of private addresses
      "2130706433",
      "0x7f000001",
      "0x7f.1",
      "0177.0.0.1",
      "127.1",
      "0x0a.0x00.0x00.0x01",
      "012.1",
      "3232235777",
      "0xA9FEA9FE",
      "0",
      // IPv6
      "::",
      "::1",
      "0:0:0:0:0:0:0:1",
      "::ffff:192.168.1.1",
      "::ffff:127.0.0.1",
      "::ffff:7f00:1",
      "::ffff:10.0.0.1",
      "::ffff:0:7f00:1",
      "::ffff:0:127.0.0.1",
      "::ffff:0:192.168.1.1",
      "::127.0.0.1",
      "::8.8.8.8",
      "fe80::1",
      "febf::1",
      "fec0::1",
      "fc00::1",
      "fd12:3456::1",
      "ff02::1",
      "ff0e::1",
      "2001:db8::1",
      "64:ff9b::7f00:1",
      "64:ff9b::192.168.0.1",
      "64:ff9b:1::8.8.8.8",
      "2002:7f00:1::1",
      "2002:c0a8:101::",
      "2002:a00:1::1",
  };
  for (const char* text : refused) EXPECT_FALSE(is_public_ip(address_of(text))) << text;
}

TEST(AddressPolicy, AcceptsPublicAddressesNextToTheRanges) {
  const char* accepted[] = {
      "1.1.1.1",
      "8.8.8.8",
      "9.255.255.255",
      "11.0.0.0",
      "100.63.255.255",
      "100.128.0.1",
      "126.255.255.255",
      "128.0.0.1",
      "169.253.1.1",
      "169.255.0.1",
      "172.15.255.255",
      "172.32.0.1",
      "192.0.1.1",
      "192.0.3.1",
      "192.167.1.1",
      "192.169.0.1",
      "198.17.0.1",
      "198.20.0.1",
      "198.51.101.1",
      "203.0.114.1",
      "223.255.255.255",
      "134744072",
      "0x08080808",
      "2606:4700:4700::1111",
      "2001:4860:4860::8888",
      "::ffff:8.8.8.8",
      "::ffff:0:8.8.8.8",
      "64:ff9b::8.8.8.8",
      "2002:808:808::1",
      "2001:db9::1",
      "fe7f::1",
  };
  for (const char* text : accepted) EXPECT_TRUE(is_public_ip(address_of(text))) << text;
}

TEST(AddressPolicy, ReadsNumericIpv4SpellingsLikeBrowsers) {
  struct Case {
    const char* host;
    const char* expected;  // nullptr: not an IPv4 address
  } cases[] = {
      {"2130706433", "127.0.0.1"}, {"0x7f000001", "127.0.0.1"}, {"0X7F.0.0.1", "127.0.0.1"},
      {"0177.0.0.1", "127.0.0.1"}, {"127.1", "127.0.0.1"},      {"127.0.1", "127.0.0.1"},
      {"10.0.0.1.", "10.0.0.1"},   {"0x", "0.0.0.0"},           {"1.2.3.4.5", nullptr},
      {"256.0.0.1", nullptr},      {"1.2.3.256", nullptr},      {"4294967296", nullptr},
      {"08.1.1.1", nullptr},       {"0xg.1.1.1", nullptr},      {"example.com", nullptr},
      {"1..2", nullptr},
  };
  for (const auto& c : cases) {
    auto parsed = parse_ipv4_number_forms(c.host);
    if (c.expected == nullptr) {
      EXPECT_FALSE(parsed.has_value()) << c.host;
    } else {
      ASSERT_TRUE(parsed.has_value()) << c.host;
      EXPECT_EQ(to_string(*parsed), c.expected) << c.host;
    }
  }
}

TEST(AddressPolicy, HostsEndingInANumberAreReadAsIpv4) {
  EXPECT_TRUE(host_ends_in_number("1.2.3.4.5"));
  EXPECT_TRUE(host_ends_in_number("a.0x10"));
  EXPECT_TRUE(host_ends_in_number("2130706433."));
  EXPECT_FALSE(host_ends_in_number("example.com"));
  EXPECT_FALSE(host_ends_in_number("1.2.3.4a"));
  EXPECT_FALSE(host_ends_in_number("host.0xg"));
}

// The real command, with the production guard and resolver: literal private hosts never reach the network.
TEST(AddressPolicy, CommandRefusesPrivateLiteralsNamingTheHostAsSerialised) {
  CommandTable table;
  register_web_fetch_commands(table);
  testing::FakeEnv env;
  struct Case {
    const char* url;
    const char* host;
  } cases[] = {
      {"http://127.0.0.1/", "127.0.0.1"},
      {"http://[::1]:8080/x", "[::1]"},
      {"https://10.1.2.3/", "10.1.2.3"},
      {"http://[::ffff:192.168.1.1]/", "[::ffff:192.168.1.1]"},
      {"http://100.100.0.1/", "100.100.0.1"},
      {"http://2130706433/", "127.0.0.1"},
      {"http://0x7f.1/", "127.0.0.1"},
      {"http://0177.0.0.1/", "127.0.0.1"},
      {"http://0x7f000001./", "127.0.0.1"},
      {"http://[64:ff9b::a00:1]/", "[64:ff9b::a00:1]"},
      {"http://[2002:c0a8:101::1]/", "[2002:c0a8:101::1]"},
      {"http://169.254.169.254/latest/meta-data/", "169.254.169.254"},
  };
  for (const auto& c : cases) {
    auto result = testing::invoke(table, "web_fetch", Json{{"url", c.url}, {"maxBytes", nullptr}}, env.env);
    ASSERT_FALSE(result.has_value()) << c.url;
    EXPECT_EQ(result.error(),
              std::string(c.host) + " is a local or private address; only public web pages can be read.")
        << c.url;
  }
}

}  // namespace
}  // namespace zelkor::web_fetch
