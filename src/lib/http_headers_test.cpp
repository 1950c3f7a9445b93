/*
 * Pins the byte rules for header names, methods and values through direct calls that share no
 * state. Most cases sit at the edge of a rule, such as empty text or a control byte.
 */
#include "lib/http_headers.h"

#include <gtest/gtest.h>

#include <string>

namespace zelkor::net {
namespace {

TEST(HeaderRules, NamesAreTokensAndValuesHoldNoLineBreak) {
  EXPECT_TRUE(valid_header_name("X-Api-Key"));
  EXPECT_TRUE(valid_header_name("a!#$%&'*+-.^_`|~9"));
  EXPECT_FALSE(valid_header_name(""));
  EXPECT_FALSE(valid_header_name("Bad Name"));
  EXPECT_FALSE(valid_header_name("Colon:"));
  EXPECT_TRUE(valid_header_value(""));
  EXPECT_TRUE(valid_header_value("Bearer abc\tdef"));
  EXPECT_FALSE(valid_header_value("a\r\nInjected: 1"));
  EXPECT_FALSE(valid_header_value(std::string_view("a\0b", 3)));
}

TEST(HeaderRules, MethodsAreTokensOfAsciiOnly) {
  struct Case {
    std::string text;
    bool token;
  };
  // The last case gives its length because the string would otherwise stop at the NUL and become
  // `G`, a valid token.
  const Case cases[] = {
      {"GET", true},    {"PURGE", true},       {"m-search", true},
      {"", false},      {"GE T", false},       {"GET\r", false},
      {"(GET)", false}, {"G\xC3\x89T", false}, {std::string("G\0T", 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_http_token(c.text), c.token) << testing::PrintToString(c.text);
}

TEST(HeaderRules, VisibleValuesAreAsciiAndTab) {
  EXPECT_TRUE(visible_header_value(""));
  EXPECT_TRUE(visible_header_value("a\tb ~"));
  EXPECT_FALSE(visible_header_value("caf\xc3\xa9"));
  // The same letter as a single Latin-1 byte: the rule looks at byte values, whatever the
  // encoding.
  EXPECT_FALSE(visible_header_value("caf\xe9"));
  // 0x7F and 0x1F lie just outside the two ends of the range 0x20-0x7E.
  EXPECT_FALSE(visible_header_value("a\x7f"));
  EXPECT_FALSE(visible_header_value("a\x1f"));
}

}  // namespace
}  // namespace zelkor::net
