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

// The rows of a collector as the page reads them.
Json rows_of(const Collected& collected) {
  return Json::parse("[" + collected.rows_text + "]");
}

// Each row is written as a sorted object writes it: keys (and those of objects inside values) in ascending byte
// order, invalid UTF-8 replaced; the text is what the row counts against the byte limit.
TEST(RowCollector, WritesEachRowAsItsSortedCompactText) {
  struct Case {
    const char* label;
    Json row;
  };
  const std::vector<Case> cases{
      {"column order is not name order", Json{{"b", 1}, {"a", "x"}, {"c", nullptr}}},
      {"names compare by bytes", Json{{"\xC3\xA9", 1}, {"z", 2}, {"Z", 3}, {"_", 4}}},
      {"a document's objects are sorted too",
       Json{{"doc", Json{{"y", Json{{"q", 1}, {"p", 2}}}, {"x", Json::array({Json{{"n", 1}, {"m", 2}}})}}}}},
      {"numbers, booleans and escapes",
       Json{{"f", 1.5}, {"i", -7}, {"u", 18446744073709551615ull}, {"t", true}, {"s", "quote \" back \\ line\n"}}},
      {"invalid UTF-8", Json{{"v", std::string("a\xFF\xFE"
                                               "b")}}},
      {"no columns", Json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RowCollector collector(Limits{10, 1024, 1000});
    EXPECT_TRUE(collector.accumulate(c.row));
    EXPECT_TRUE(collector.accumulate(c.row));
    const std::string expected = compact_json(Json(nlohmann::json(c.row)));
    EXPECT_EQ(collector.collected().rows_text, expected + "," + expected);
  }
  // Rows whose keys change midway keep each its own order.
  RowCollector mixed(Limits{10, 1024, 1000});
  EXPECT_TRUE(mixed.accumulate(Json{{"b", 1}, {"a", 2}}));
  EXPECT_TRUE(mixed.accumulate(Json{{"d", 3}, {"c", 4}, {"a", 5}}));
  EXPECT_TRUE(mixed.accumulate(Json{{"b", 6}, {"a", 7}}));
  EXPECT_EQ(mixed.collected().rows_text, R"({"a":2,"b":1},{"a":5,"c":4,"d":3},{"a":7,"b":6})");
}

// A result far larger than the byte limit stops at the limit: what is kept is the limit's worth of text, however
// many rows the statement offers.
TEST(RowCollector, AMillionRowsStopAtTheByteLimit) {
  constexpr std::uint64_t LIMIT = 1 << 20;
  RowCollector collector(Limits{1'000'000, LIMIT, 1000});
  std::size_t offered = 0;
  while (offered < 1'000'000 && collector.accumulate(Json{{"id", offered}, {"name", "row-" + std::to_string(offered)}}))
    ++offered;
  const auto& out = collector.collected();
  EXPECT_TRUE(out.truncated);
  EXPECT_EQ(out.row_count, offered);
  EXPECT_LT(offered, 1'000'000u);
  // Row texts up to the limit, one comma between rows, and no room left for the next row.
  EXPECT_LE(out.rows_text.size(), LIMIT + out.row_count - 1);
  EXPECT_GT(out.rows_text.size(), LIMIT - 64);
  EXPECT_EQ(rows_of(out).back(), (Json{{"id", offered - 1}, {"name", "row-" + std::to_string(offered - 1)}}));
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
  ASSERT_EQ(out.row_count, 1u);
  EXPECT_TRUE(out.truncated);
  EXPECT_EQ(out.rows_text.size(), 1024u);
  EXPECT_EQ(rows_of(out)[0]["id"], 1);
  // A later row past the limit is dropped, as before.
  RowCollector second(Limits{10, 1024, 1000});
  EXPECT_TRUE(second.accumulate(Json{{"v", "small"}}));
  EXPECT_FALSE(second.accumulate(Json{{"v", std::string(5000, 'x')}}));
  EXPECT_EQ(second.collected().row_count, 1u);
  EXPECT_EQ(rows_of(second.collected()), Json::parse(R"([{"v":"small"}])"));
}

TEST(KeptPart, CopiesAtMostTheLimit) {
  EXPECT_EQ(kept_part("abcdef", 4), "abcd");
  EXPECT_EQ(kept_part("abc", 4), "abc");
  EXPECT_EQ(kept_part("", 4), "");
}

}  // namespace
}  // namespace zelkor::sql
