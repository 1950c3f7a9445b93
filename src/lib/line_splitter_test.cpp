/*
 * Feeds a stream cut at awkward points and checks the lines and the leftover.
 */
#include "lib/line_splitter.h"

#include <gtest/gtest.h>

namespace zelkor {
namespace {

TEST(LineSplitter, SplitsAtLineFeedsAcrossReads) {
  LineSplitter splitter;
  std::vector<std::string> lines;
  // The first cut falls between `\r` and `\n`; `three` loses only one of its two carriage returns.
  for (std::string_view part : {"one\r", "\ntw", "o\n\nthree\r\r\n", "tail"}) {
    for (auto& line : splitter.feed(part)) lines.push_back(line);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "", "three\r"}));
  EXPECT_EQ(splitter.pending_size(), 4u);
  EXPECT_EQ(splitter.finish(), "tail");
  EXPECT_EQ(splitter.finish(), "");
}

}  // namespace
}  // namespace zelkor
