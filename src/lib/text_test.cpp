/*
 * Checks the text helpers with tables of inputs and expected results, one table per test. Where a
 * helper has two variants, each row holds the result of both, so a row shows where they differ and
 * where they must agree. The percent-encoding test also decodes its expected texts to prove the
 * round trip. A failed check prints the input, in most tests, to identify the row.
 */
#include "lib/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelkor::text {
namespace {

// The two trims part only on form feed and vertical tab; neither touches non-ASCII white space.
TEST(Trim, RemovesItsOwnWhiteSpaceFromBothEnds) {
  struct Case {
    std::string text, ascii, spaces_and_newlines;
  };
  const std::vector<Case> cases = {
      {"", "", ""},
      {"   ", "", ""},
      {" \t\r\nname\r\n", "name", "name"},
      {" \t\r\n\f\vname\v ", "name", "\f\vname\v"},
      {"a b\tc", "a b\tc", "a b\tc"},
      {"\xc2\xa0name", "\xc2\xa0name", "\xc2\xa0name"},  // no-break space is not ASCII white space
  };
  for (const auto& c : cases) {
    // PrintToString makes control bytes readable in the failure message. Here `testing` is
    // GoogleTest's namespace; an include that declared zelkor::testing would be found first and
    // hide it.
    EXPECT_EQ(trim_ascii(c.text), c.ascii) << testing::PrintToString(c.text);
    EXPECT_EQ(trim_spaces_and_newlines(c.text), c.spaces_and_newlines) << testing::PrintToString(c.text);
  }
}

TEST(AsciiCase, MapsOnlyAsciiLetters) {
  struct Case {
    std::string text, lower, upper;
  };
  // In the last row only the plain "t" changes; the two accented letters around it keep their
  // bytes in both directions.
  const std::vector<Case> cases = {
      {"", "", ""},
      {"Content-Type", "content-type", "CONTENT-TYPE"},
      {"@[`{09", "@[`{09", "@[`{09"},  // the bytes next to the letter ranges
      {"\xc3\x89t\xc3\xa9", "\xc3\x89t\xc3\xa9", "\xc3\x89T\xc3\xa9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ascii_lower(c.text), c.lower) << c.text;
    EXPECT_EQ(ascii_upper(c.text), c.upper) << c.text;
  }
  EXPECT_TRUE(equal_ignoring_ascii_case("Location", "lOCATION"));
  EXPECT_TRUE(equal_ignoring_ascii_case("", ""));
  // A text that is a prefix of the other must not count as equal.
  EXPECT_FALSE(equal_ignoring_ascii_case("Location", "Locations"));
  // The second bytes, 0x89 and 0xA9, differ by 0x20 just as "A" and "a" do, so a comparison that
  // merely ignored that bit would fail here.
  EXPECT_FALSE(equal_ignoring_ascii_case("\xc3\x89", "\xc3\xa9")) << "only ASCII letters fold";
}

TEST(HexValue, DigitsOfEitherCaseAndNothingElse) {
  struct Case {
    char c;
    int value;
  };
  // The rows take both ends of each digit range and the bytes right outside: "/" and ":" around
  // 0-9, "@" and "G" around A-F, "`" and "g" around a-f.
  const std::vector<Case> cases = {
      {'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},  {'g', -1}, {'G', -1},
      {'/', -1}, {':', -1}, {'@', -1}, {'`', -1}, {' ', -1}, {'\0', -1}, {'%', -1},
  };
  for (const auto& c : cases) EXPECT_EQ(hex_value(c.c), c.value) << testing::PrintToString(c.c);
}

TEST(PercentDecode, GivesTheBytesOfEachEscape) {
  struct Case {
    std::string escaped, kept, space;
  };
  // Strings with a zero byte are built with an explicit length, as the literal alone would stop at
  // the zero. The truncated rows "100%" and "%4" check that decoding does not read past the end.
  const std::vector<Case> cases = {
      {"", "", ""},
      {"abc%2Fdef", "abc/def", "abc/def"},
      {"x+y%2B", "x+y+", "x y+"},
      {"%e2%82%ac", "\xe2\x82\xac", "\xe2\x82\xac"},
      {"%ff%00", std::string("\xff\0", 2), std::string("\xff\0", 2)},  // any byte: the caller makes text of it
      {"100%", "100%", "100%"},
      {"%4", "%4", "%4"},
      {"%zz%4g", "%zz%4g", "%zz%4g"},
      {"%%41", "%A", "%A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_decode(c.escaped, PlusSign::Kept), c.kept) << c.escaped;
    EXPECT_EQ(percent_decode(c.escaped, PlusSign::Space), c.space) << c.escaped;
  }
}

TEST(PercentEncode, EscapesAllButTheUnreservedBytes) {
  struct Case {
    std::string bytes, kept, space;
  };
  // An input that already looks like an escape is escaped again: "%41" becomes "%2541", so
  // decoding returns "%41" and not "A".
  const std::vector<Case> cases = {
      {"", "", ""},
      {"AZaz09-._~", "AZaz09-._~", "AZaz09-._~"},
      {"a b+c/d", "a%20b%2Bc%2Fd", "a+b%2Bc%2Fd"},
      {"%41", "%2541", "%2541"},
      {"\xe2\x82\xac", "%E2%82%AC", "%E2%82%AC"},
      {std::string("\0\xff", 2), "%00%FF", "%00%FF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_encode(c.bytes, PlusSign::Kept), c.kept) << c.bytes;
    EXPECT_EQ(percent_encode(c.bytes, PlusSign::Space), c.space) << c.bytes;
    // Both directions need the same PlusSign: "a+b%2Bc%2Fd" decoded with Kept would give
    // "a+b+c/d", and the blank would be lost.
    EXPECT_EQ(percent_decode(c.kept, PlusSign::Kept), c.bytes);
    EXPECT_EQ(percent_decode(c.space, PlusSign::Space), c.bytes);
  }
}

TEST(Base64Encode, PadsInEitherAlphabet) {
  struct Case {
    std::string bytes, standard, url_safe;
  };
  // The rows cover remainders of zero, one and two bytes. Bytes 0x00 0xFF 0xFE give digits 0, 15,
  // 63 and 62, and the last two are where the alphabets differ: "AP/+" against "AP_-".
  const std::vector<Case> cases = {
      {"", "", ""},
      {"f", "Zg==", "Zg=="},
      {"fo", "Zm8=", "Zm8="},
      {"foo", "Zm9v", "Zm9v"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"a", "YQ==", "YQ=="},
      {"ab", "YWI=", "YWI="},
      {"\x01\x02\x03", "AQID", "AQID"},
      {std::string("\xff\x00", 2), "/wA=", "_wA="},
      {std::string("\0\xff\xfe", 3), "AP/+", "AP_-"},
      {"user:password", "dXOdmcazLCVlf29zKA==", "dXOdmcazLCVlf29zKA=="},
  };
  for (const auto& c : cases) {
    // Called without an alphabet, so this also checks that the default is the standard one.
    EXPECT_EQ(base64_encode(c.bytes), c.standard) << testing::PrintToString(c.bytes);
    EXPECT_EQ(base64_encode(c.bytes, Base64Alphabet::UrlSafe), c.url_safe) << testing::PrintToString(c.bytes);
  }
}

}  // namespace
}  // namespace zelkor::text
