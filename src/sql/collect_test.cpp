#include "sql/collect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelkor::sql {
namespace {

std::string repeated(std::string_view piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

TEST(CutRowToFit, ShortensTheLongestValuesUntilTheRowFits) {
  constexpr std::uint64_t LIMIT = 64;
  struct Case {
    std::string label;
    Json row;
    Json expected;
  };
  // {"v":""} is 8 bytes, so a single text value keeps 56 bytes of its written form.
  const std::vector<Case> cases{
      {"fits already", Json{{"a", "abc"}, {"n", 1}}, Json{{"a", "abc"}, {"n", 1}}},
      {"one long text", Json{{"v", std::string(5000, 'x')}}, Json{{"v", std::string(56, 'x')}}},
      {"longest value first", Json{{"a", std::string(2000, 'x')}, {"b", "short"}},
       Json{{"a", std::string(44, 'x')}, {"b", "short"}}},
      {"quotes are written as two bytes", Json{{"v", std::string(1000, '"')}}, Json{{"v", std::string(28, '"')}}},
      {"control characters as six", Json{{"v", std::string(1000, '\x01')}}, Json{{"v", std::string(9, '\x01')}}},
      {"two-byte characters stay whole", Json{{"v", repeated("\xC3\xA9", 500)}}, Json{{"v", repeated("\xC3\xA9", 28)}}},
      {"three-byte characters stay whole", Json{{"v", repeated("\xE2\x82\xAC", 500)}},
       Json{{"v", repeated("\xE2\x82\xAC", 18)}}},
      // Each invalid byte is written as U+FFFD, three bytes.
      {"invalid bytes", Json{{"v", std::string(1000, '\xFF')}}, Json{{"v", std::string(18, '\xFF')}}},
      {"a document becomes null", Json{{"doc", Json{{"list", std::vector<int>(500, 7)}}}, {"n", 1}},
       Json{{"doc", nullptr}, {"n", 1}}},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.label);
    cut_row_to_fit(c.row, LIMIT);
    // Compared as written: the rows may hold bytes that are not UTF-8.
    EXPECT_EQ(compact_json(c.row), compact_json(c.expected));
    EXPECT_LE(compact_json(c.row).size(), LIMIT);
  }
  // Column names are never cut: with every value emptied the row may stay above the limit.
  const std::string long_key(100, 'k');
  Json wide{{long_key, std::string(500, 'x')}};
  cut_row_to_fit(wide, LIMIT);
  EXPECT_EQ(wide, (Json{{long_key, ""}}));
}

TEST(RowCollector, AFirstRowPastTheByteLimitIsKeptCutAndFlagged) {
  RowCollector collector(Limits{10, 1024, 1000});
  EXPECT_FALSE(collector.accumulate(Json{{"v", std::string(600'000, 'x')}, {"id", 1}}));
  const auto& out = collector.collected();
  ASSERT_EQ(out.rows.size(), 1u);
  EXPECT_TRUE(out.truncated);
  EXPECT_EQ(compact_json(out.rows[0]).size(), 1024u);
  EXPECT_EQ(out.rows[0]["id"], 1);
  // A later row past the limit is dropped, as before.
  RowCollector second(Limits{10, 1024, 1000});
  EXPECT_TRUE(second.accumulate(Json{{"v", "small"}}));
  EXPECT_FALSE(second.accumulate(Json{{"v", std::string(5000, 'x')}}));
  EXPECT_EQ(second.collected().rows.size(), 1u);
  EXPECT_EQ(second.collected().rows[0]["v"], "small");
}

TEST(KeptPart, CopiesAtMostTheLimit) {
  EXPECT_EQ(kept_part("abcdef", 4), "abcd");
  EXPECT_EQ(kept_part("abc", 4), "abc");
  EXPECT_EQ(kept_part("", 4), "");
}

}  // namespace
}  // namespace zelkor::sql
