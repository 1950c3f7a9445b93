/*
 * Tables of URLs and hosts that fix where a bearer token may go, with near misses next to the
 * accepted forms.
 */
#include "lib/token_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelkor::net {
namespace {

TEST(MayCarryBearer, HttpsOrLoopbackOnly) {
  struct Case {
    std::string url;
    bool allowed;
  };
  for (const auto& c : std::vector<Case>{{"https://api.example.com/mcp", true},
                                         {"http://127.0.0.1:8080/mcp", true},
                                         {"http://127.8.9.10/", true},
                                         {"http://localhost:3000/", true},
                                         {"http://LOCALHOST/", true},
                                         {"http://[::1]:3000/", true},
                                         {"http://10.0.0.1/", false},
                                         {"http://128.0.0.1/", false},
                                         {"http://example.com/", false},
                                         {"http://127.0.0.1.example.com/", false},
                                         {"http://localhost.example.com/", false},
                                         {"http://127.0.0.1@example.com/", false},
                                         {"http://[::2]/", false},
                                         {"http://", false},
                                         {"ftp://127.0.0.1/", false},
                                         {"", false}}) {
    EXPECT_EQ(may_carry_bearer(c.url), c.allowed) << c.url;
  }
}

TEST(IsLoopbackHost, NamesAndAddressesOfThisComputer) {
  for (std::string host : {"localhost", "LocalHost", "[::1]", "::1", "127.0.0.1", "127.255.255.254"}) {
    EXPECT_TRUE(is_loopback_host(host)) << host;
  }
  for (std::string host : {"", "localhost.", "127.1", "0x7f.0.0.1", "126.0.0.1", "[::ffff:127.0.0.1]", "example"}) {
    EXPECT_FALSE(is_loopback_host(host)) << host;
  }
}

}  // namespace
}  // namespace zelkor::net
