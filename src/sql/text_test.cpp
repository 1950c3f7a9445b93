#include "sql/text.h"

#include <gtest/gtest.h>

namespace zelkor::sql {
namespace {

TEST(SqlText, TrimLowerAndHexDigits) {
  EXPECT_EQ(trim(" \t\n\r\f\vab c\v "), "ab c");
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(ascii_lower("MySQL \xC3\x89"), "mysql \xC3\x89");
  struct Case {
    char digit;
    int value;
  } cases[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'F', 15}, {'g', -1}, {'G', -1}, {'/', -1}, {':', -1}, {'%', -1}};
  for (const auto& c : cases) EXPECT_EQ(hex_value(c.digit), c.value) << c.digit;
}

TEST(SqlText, Base64) {
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("\x01\x02\x03"), "AQID");
  EXPECT_EQ(base64_encode("ab"), "YWI=");
  EXPECT_EQ(base64_encode("a"), "YQ==");
  EXPECT_EQ(base64_encode(std::string("\xff\x00", 2)), "/wA=");
}

}  // namespace
}  // namespace zelkor::sql
