#include "process/output_text.h"

#include <gtest/gtest.h>

namespace zelkor::process {
namespace {

TEST(StripAnsiCodes, Table) {
  struct Case {
    std::string line;
    std::string stripped;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"\x1b[32mgreen\x1b[0m", "green"},
      {"\x1b[1;31m\x1b[0m  ", "  "},
      {"lone escape\x1b", "lone escape"},
      {"\x1b]0;title\x07"
       "after",
       "after"},
      {"\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", "link"},
      {"\x1b]0;a\x1bxb\x07"
       "c",
       "c"},                         // ESC then another character inside the command: skipped
      {"\x1b]0;a\x1b\x1b\\c", "c"},  // ESC ESC backslash: the second ESC checks again
      {"\x1b]0;a\x1b\x07"
       "c",
       "c"},                // ESC BEL ends the command
      {"a\x1b(Bb", "aBb"},  // ESC and one other character are dropped
      {"x\x1b\xc3\xa9"
       "y",
       "xy"},                             // that character may be multi-byte
      {"cut \x1b[12", "cut "},            // unterminated control sequence
      {"cut \x1b]0;never ends", "cut "},  // unterminated command
      {"\xe2\x9c\x94 done", "\xe2\x9c\x94 done"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_ansi_codes(c.line), c.stripped) << testing::PrintToString(c.line);
}

TEST(IsBlank, UnicodeWhiteSpaceOnly) {
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \t\r\x0b\x0c"));
  EXPECT_TRUE(is_blank("\xc2\xa0\xe3\x80\x80"));
  EXPECT_FALSE(is_blank(" x "));
  EXPECT_FALSE(is_blank("\xef\xbf\xbd"));
}

}  // namespace
}  // namespace zelkor::process
