/*
 * Checks the UTF-8 helpers against tables of byte strings written as escapes, so each ill-formed
 * case is exact whatever the encoding of the source file. The repair, the one-shot check and the
 * incremental check are tied together: a row counts as valid exactly when the repair leaves it
 * unchanged, and the incremental check must agree with the one-shot check for several piece sizes.
 * The trimming, cutting and decoding tests use valid UTF-8 only, which those functions require.
 */
#include "lib/text_utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelkor::text {
namespace {

// A std::string rather than the header's string_view constant, so that `"a" + R + "b"` can build
// the expected text.
const std::string R = "\xEF\xBF\xBD";

// Each row: the bytes, then the text under each repair. The two repairs part only where an ill-formed
// sequence is longer than one byte (a character cut short): one mark for it, or one for each of its bytes.
TEST(MakeValidUtf8, RepairsInvalidSequences) {
  struct Case {
    const char* label;
    std::string bytes, maximal_subpart, each_byte;
  };
  // A hex escape takes in every hex digit after it, so `\x80` and a following `b` are split into
  // two literals. The surrogate row has three marks under both repairs: after ED only 80 to 9F can
  // continue a character, so A0 already breaks the sequence and each byte is replaced alone. E2 82
  // before `b` is a good start of a three-byte character, so it becomes one mark or two.
  const std::vector<Case> cases = {
      {"ascii", "hello", "hello", "hello"},
      {"empty", "", "", ""},
      {"valid multibyte", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
       "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"long ascii run before a bad byte", "abcdefghijklmnop\xff", "abcdefghijklmnop" + R, "abcdefghijklmnop" + R},
      {"lone continuation",
       "a\x80"
       "b",
       "a" + R + "b", "a" + R + "b"},
      {"bad byte", "bad \xff byte", "bad " + R + " byte", "bad " + R + " byte"},
      {"latin-1 byte", "caf\xe9", "caf" + R, "caf" + R},
      {"two-byte lead at the end", "\xc3", R, R},
      {"three-byte sequence cut short",
       "a\xe2\x82"
       "b",
       "a" + R + "b", "a" + R + R + "b"},
      {"four-byte sequence cut at the end", "a\xf0\x9f\x98", "a" + R, "a" + R + R + R},
      {"overlong", "\xc0\xaf", R + R, R + R},
      {"surrogate", "\xed\xa0\x80", R + R + R, R + R + R},
      {"past U+10FFFF", "\xf4\x90\x80\x80", R + R + R + R, R + R + R + R},
      {"first and last valid four-byte values", "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf", "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf",
       "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"},
  };
  for (const auto& c : cases) {
    // The const string goes to the string_view overload and the temporary in the next call to the
    // rvalue one; both are held to the same result.
    EXPECT_EQ(make_valid_utf8(c.bytes), c.maximal_subpart) << c.label;
    EXPECT_EQ(make_valid_utf8(std::string(c.bytes)), c.maximal_subpart) << c.label << " (owned bytes)";
    EXPECT_EQ(make_valid_utf8(c.bytes, Utf8Repair::EachByte), c.each_byte) << c.label << " (each byte)";
  }
}

TEST(ValidSequenceLength, ZeroWhereNoValidSequenceStarts) {
  struct Case {
    std::string text;
    std::size_t at, length;
  };
  // Offset 1 of C3 A9 is a continuation byte, so it gives 0 although the character around it is
  // valid. E0 80 80 has the shape of a three-byte character but is an overlong form of NUL, hence
  // 0 too.
  const std::vector<Case> cases = {
      {"a", 0, 1},        {"\xc3\xa9", 0, 2},         {"\xc3\xa9", 1, 0},     {"\xe2\x82\xac", 0, 3},
      {"\xe2\x82", 0, 0}, {"\xf0\x9f\x94\x91", 0, 4}, {"\xed\xa0\x80", 0, 0}, {"\xe0\x80\x80", 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_sequence_length(c.text, c.at), c.length) << testing::PrintToString(c.text) << " at " << c.at;
  }
}

TEST(IsValidUtf8, RefusesWhatTheRepairWouldReplace) {
  struct Case {
    const char* label;
    std::string bytes;
    bool valid;
  };
  // The explicit length 3 keeps the NUL and the `b`; built from the pointer alone, the string
  // would end after `a`.
  const std::vector<Case> cases = {
      {"empty", "", true},
      {"ascii with a NUL", std::string("a\0b", 3), true},
      {"multibyte", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", true},
      {"lone continuation", "a\x80", false},
      {"cut at the end", "ab\xe2\x82", false},
      {"overlong", "\xc0\xaf", false},
      {"surrogate", "\xed\xa0\x80", false},
      {"past U+10FFFF", "\xf4\x90\x80\x80", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.label;
    EXPECT_EQ(is_valid_utf8(c.bytes), make_valid_utf8(c.bytes) == c.bytes) << c.label << " agrees with the repair";
  }
}

TEST(IsValidUtf8, FindsOneBadOrWideByteAnywhereInLongAsciiText) {
  // Long ASCII runs are read many bytes at a time: a byte at any place within or between those steps counts.
  for (std::size_t at = 0; at < 80; ++at) {
    std::string text(80, 'a');
    text[at] = '\x80';
    EXPECT_FALSE(is_valid_utf8(text)) << "a lone continuation at " << at;
    text[at] = 'a';
    // One byte becomes two, so the text is now 81 bytes, and the next replacement takes those same
    // two bytes. E2 82 is then followed by `a`, or by the end of the text when `at` is 79.
    text.replace(at, 1, "\xc3\xa9");
    EXPECT_TRUE(is_valid_utf8(text)) << "a two-byte character at " << at;
    text.replace(at, 2, "\xe2\x82");
    EXPECT_FALSE(is_valid_utf8(text)) << "a cut three-byte character at " << at;
  }
}

TEST(Utf8Check, AgreesWithTheWholeTextCheckHoweverTheTextArrives) {
  const std::vector<std::string> texts = {
      "",
      "plain ascii text that is long enough to be read in steps",
      "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 end",
      "a\x80b",
      "\xc3\xa9\xc3",
      "cut \xf0\x9f\x98",
      "\xc0\xaf overlong",
      "\xed\xa0\x80 surrogate",
      "too many \xc3\xa9\xa9",
      "\x80\x80\x80\x80\x80 continuations",
  };
  for (const auto& text : texts) {
    for (std::size_t piece = 1; piece <= 5; ++piece) {
      Utf8Check check;
      // Passes growing prefixes, not the pieces themselves, and stops before the whole text, which
      // only `valid` gets: five bytes in pieces of two give prefixes of 2 and 4. An empty text
      // skips the loop, so `valid` is also tried with no `advance` before it.
      for (std::size_t end = std::min(piece, text.size()); end < text.size(); end += piece) {
        check.advance(std::string_view(text).substr(0, end));
      }
      EXPECT_EQ(check.valid(text), is_valid_utf8(text)) << testing::PrintToString(text) << " in pieces of " << piece;
    }
  }
}

TEST(TrimUnicode, RemovesUnicodeWhiteSpace) {
  struct Case {
    std::string text, trimmed, trimmed_end;
  };
  const std::vector<Case> cases = {
      {"", "", ""},
      {"  plain  ", "plain", "  plain"},
      {"\xc2\xa0\xe3\x80\x80word\xe2\x80\xa8\t", "word", "\xc2\xa0\xe3\x80\x80word"},
      {"\xe2\x80\x8b"
       "x",
       "\xe2\x80\x8b"
       "x",
       "\xe2\x80\x8b"
       "x"},  // a zero-width space is not white space
      {" \r\n ", "", ""},
      {"a b", "a b", "a b"},
      {"  abc  ", "abc", "  abc"},
      {"\t\r\n abc\n", "abc", "\t\r\n abc"},
      {"a b\tc", "a b\tc", "a b\tc"},
      {" \t\n ", "", ""},
      {"\u00a0\u3000key\u2028\u202f", "key",
       "\u00a0\u3000key"},                                   // no-break, ideographic, line separator, narrow no-break
      {"\u00e9t\u00e9 ", "\u00e9t\u00e9", "\u00e9t\u00e9"},  // multi-byte characters at the ends stay whole
      {"\U0001F511", "\U0001F511", "\U0001F511"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_unicode(c.text), c.trimmed) << testing::PrintToString(c.text);
    EXPECT_EQ(trim_end_unicode(c.text), c.trimmed_end) << testing::PrintToString(c.text);
  }
}

TEST(FirstCharacters, CountsCodePointsNotBytes) {
  // C3 A9 is one character, so a count of 2 returns three bytes.
  EXPECT_EQ(first_characters("h\xc3\xa9llo", 2), "h\xc3\xa9");
  EXPECT_EQ(first_characters("\xf0\x9f\x94\x91\xf0\x9f\x94\x91", 1), "\xf0\x9f\x94\x91");
  EXPECT_EQ(first_characters("short", 10), "short");
  EXPECT_EQ(first_characters("abc", 0), "");
}

TEST(CodePointAt, DecodesAndGivesTheLength) {
  std::size_t length = 0;
  EXPECT_EQ(code_point_at("\xe2\x82\xac", 0, length), U'\u20AC');
  EXPECT_EQ(length, 3u);
  // The index is a byte offset, here past the `a`; `length` is reused, so it is checked after each
  // call.
  EXPECT_EQ(code_point_at("a\xf0\x9f\x94\x91", 1, length), U'\U0001F511');
  EXPECT_EQ(length, 4u);
  EXPECT_TRUE(is_unicode_white_space(U'\u3000'));
  EXPECT_FALSE(is_unicode_white_space(U'\u200B'));
}

}  // namespace
}  // namespace zelkor::text
