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
      {"\x1b]0;title\x07" "after", "after"},
      {"\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", "link"},
      {"\x1b]0;a\x1bxb\x07" "c", "c"},          // ESC then another character inside the command: skipped
      {"\x1b]0;a\x1b\x1b\\c", "c"},          // ESC ESC backslash: the second ESC checks again
      {"\x1b]0;a\x1b\x07" "c", "c"},            // ESC BEL ends the command
      {"a\x1b(Bb", "aBb"},                  // ESC and one other character are dropped
      {"x\x1b\xc3\xa9" "y", "xy"},              // that character may be multi-byte
      {"cut \x1b[12", "cut "},               // unterminated control sequence
      {"cut \x1b]0;never ends", "cut "},     // unterminated command
      {"\xe2\x9c\x94 done", "\xe2\x9c\x94 done"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_ansi_codes(c.line), c.stripped) << testing::PrintToString(c.line);
}

TEST(ToValidUtf8, InvalidBytesBecomeReplacementCharacters) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"fine \xc3\xa9", "fine \xc3\xa9"},
      {"bad \xff byte", "bad \xef\xbf\xbd byte"},
      {"\xc3", "\xef\xbf\xbd"},                                       // cut short
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                       // overlong
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},       // surrogate
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // past U+10FFFF
      {"\xf0\x9f\x94\x91", "\xf0\x9f\x94\x91"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_valid_utf8(c.bytes), c.text) << testing::PrintToString(c.bytes);
}

TEST(IsBlank, UnicodeWhiteSpaceOnly) {
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \t\r\x0b\x0c"));
  EXPECT_TRUE(is_blank("\xc2\xa0\xe3\x80\x80"));
  EXPECT_FALSE(is_blank(" x "));
  EXPECT_FALSE(is_blank("\xef\xbf\xbd"));
}

TEST(LineSplitter, SplitsAtLineFeedsAcrossReads) {
  LineSplitter splitter;
  std::vector<std::string> lines;
  for (std::string_view part : {"one\r", "\ntw", "o\n\nthree\r\r\n", "tail"}) {
    for (auto& line : splitter.feed(part)) lines.push_back(line);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "", "three\r"}));
  EXPECT_EQ(splitter.finish(), "tail");
  EXPECT_EQ(splitter.finish(), "");
}

}  // namespace
}  // namespace zelkor::process
