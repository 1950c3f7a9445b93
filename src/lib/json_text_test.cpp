/*
 * Compares the written text byte for byte, partly with fixed strings and partly with the library's
 * own `dump`, which serves as the reference for ordinary values. The script form has its own
 * table, since its quoting differs from what `dump` writes. The last test covers the search for
 * text parts inside nested values.
 */
#include "lib/json_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelkor {
namespace {

// A value and the text it is written as.
struct Case {
  const char* label;
  Json value;
  std::string text;
};

TEST(ReplyText, WritesCompactJsonWithTextPartsAsTheyAre) {
  // The first case lists `b` before `a` and expects that order back, so it also pins that keys are
  // not sorted.
  const std::vector<Case> cases{
      {"a plain value", Json{{"b", 1}, {"a", Json::array({true, nullptr, "x"})}}, R"({"b":1,"a":[true,null,"x"]})"},
      {"invalid UTF-8 is replaced", Json("a\xFF"), "\"a\xEF\xBF\xBD\""},
      {"a text part inside an object", Json{{"rows", json_text(R"([{"k":"v"}])")}, {"rowCount", 1}},
       R"({"rows":[{"k":"v"}],"rowCount":1})"},
      {"text parts inside an array, beside plain values", Json::array({json_text("{}"), 2, json_text("[1,2]")}),
       "[{},2,[1,2]]"},
      {"a key that needs escaping next to a text part", Json{{"a\"b", json_text("null")}}, R"({"a\"b":null})"},
      {"a text part from bytes", Json{{"v", json_text(Json::binary_t::container_type{'4', '2'})}}, R"({"v":42})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reply_text(c.value), c.text) << c.label;
    // What the page reads is valid JSON throughout.
    EXPECT_TRUE(Json::accept(reply_text(c.value))) << c.label;
  }
}

TEST(ReplyText, WritesStringsAsTheSerializerDoes) {
  std::string long_text(70000, 'x');
  // The escapes at the first and last byte leave no plain bytes before or after them, and the one
  // at index 65535 is the last byte of the first 64 KiB.
  long_text[0] = '"';
  long_text[65535] = '\\';
  long_text.back() = '\n';
  // Valid text is mixed with a stray byte, cut-off sequences, an encoded surrogate and an overlong
  // form, so both the direct path and the repair path run. The NUL is added on its own because a
  // literal would end there.
  const std::vector<std::string> texts{
      "",
      "plain",
      "say \"hi\" \\ back",
      std::string("\b\t\n\f\r\x01\x1f\x7f") + std::string(1, '\0') + "end",
      "data: {\"content\":\"Hello\"}",
      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xE2\x80\xA8",
      "a\xFF",
      "\xC3",
      "\xE2\x82",
      "ok \xED\xA0\x80 surrogate",
      "\xC0\xAF overlong",
      long_text,
  };
  for (const auto& text : texts) {
    const auto expected = Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
    // Text already in `out` must survive, above all when the repair cuts the string back and
    // writes it again.
    std::string out = "prefix";
    append_json_string(out, text);
    // The failure message escapes everything beyond ASCII, so control and invalid bytes stay
    // readable in the log.
    EXPECT_EQ(out, "prefix" + expected) << Json(text).dump(-1, ' ', true, Json::error_handler_t::replace);
  }
  const Json nested{{"k\"ey", Json::array({1.5, -2, 3u, "\x01", nullptr, false, Json::object()})},
                    {"b", Json::array()},
                    {"s", "caf\xC3\xA9\xFF"}};
  EXPECT_EQ(reply_text(nested), nested.dump(-1, ' ', false, Json::error_handler_t::replace));
}

TEST(ScriptLiteral, WritesJsonWithSingleQuotedStrings) {
  // In the invalid UTF-8 case the serializer writes the whole string, so the result has double
  // quotes and its single quote stays bare.
  const std::vector<Case> cases{
      {"double quotes stay as they are", Json("data: {\"a\":\"b\"}"), R"('data: {"a":"b"}')"},
      {"a single quote takes a unicode escape", Json("it's"), R"('it\u0027s')"},
      {"backslashes and control characters are escaped as JSON escapes them", Json("a\\b\n\t\x01"),
       R"('a\\b\n\t\u0001')"},
      {"text beyond ASCII stays as it is", Json("caf\xC3\xA9 \xF0\x9F\x98\x80"), "'caf\xC3\xA9 \xF0\x9F\x98\x80'"},
      {"invalid UTF-8 is replaced, in a JSON string", Json("a\xFF'"), "\"a\xEF\xBF\xBD'\""},
      {"keys, nested values and text parts", Json{{"k'", Json::array({1, nullptr, "x"})}, {"t", json_text(R"(["y"])")}},
       R"({'k\u0027':[1,null,'x'],'t':["y"]})"},
  };
  for (const auto& c : cases) {
    std::string out = "f(";
    append_script_literal(out, c.value);
    EXPECT_EQ(out, "f(" + c.text) << c.label;
  }
}

TEST(ReplyText, TellsWhetherAValueHoldsATextPart) {
  EXPECT_FALSE(holds_json_text(Json{{"a", Json::array({1, 2})}}));
  EXPECT_TRUE(holds_json_text(Json{{"a", Json::array({1, json_text("2")})}}));
  // Binary data of any other kind is not a text part.
  EXPECT_FALSE(holds_json_text(Json::binary({1, 2, 3})));
  // This one does have a subtype, but 7 instead of 0x4A, so the comparison of subtypes is what
  // rejects it.
  EXPECT_FALSE(holds_json_text(Json::binary({1, 2, 3}, 7)));
}

}  // namespace
}  // namespace zelkor
