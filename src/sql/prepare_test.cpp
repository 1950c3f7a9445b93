/*
 * Checks the parameter rewriting without a database. A table of statements covers the scanning
 * rules and the error messages, comparing either the rewritten text and bind count or the full
 * message. Separate tests cover the length and count limits, whose inputs are built in code, and
 * the type each JSON value is bound as.
 */
#include "sql/prepare.h"

#include <gtest/gtest.h>

namespace zelkor::sql {
namespace {

// One table row. A null text marks a case that must fail: error is then compared and binds is not
// looked at. Otherwise text and binds are compared and error stays null.
struct Case {
  const char* name;
  const char* statement;
  const char* params;  // JSON
  PlaceholderStyle style;
  const char* text;  // expected text, or nullptr when an error is expected
  std::size_t binds;
  const char* error;  // expected message
};

// The first rows show the styles apart: the same two uses of :a need one bind with $1 or @P1 and
// two binds with question marks. The middle rows hold colons that must stay text, in quotes,
// comments, casts and times. The last rows fix which error wins: the scan stops at the first bad
// parameter from the left, so ":o, :missing, :list" reports the object, and ":missing, :list"
// reports the missing value before the array.
const Case kCases[] = {
    {"dollar reuses number", "select * from t where a = :a and b = :a", R"({"a":1})", PlaceholderStyle::Dollar,
     "select * from t where a = $1 and b = $1", 1, nullptr},
    {"question binds each use", "select * from t where a = :a and b = :a", R"({"a":1})", PlaceholderStyle::Question,
     "select * from t where a = ? and b = ?", 2, nullptr},
    {"atp reuses number", "select * from t where a = :a and b = :a", R"({"a":1})", PlaceholderStyle::AtP,
     "select * from t where a = @P1 and b = @P1", 1, nullptr},
    {"numbers by first use", "select :b, :a, :b", R"({"a":1,"b":2})", PlaceholderStyle::AtP, "select @P1, @P2, @P1", 2,
     nullptr},
    {"cast and quoted colon", "select '::x', :x::int", R"({"x":1})", PlaceholderStyle::Dollar, "select '::x', $1::int",
     1, nullptr},
    {"comments bind nothing", "select 1 -- :ignored\n/* :a /* :b */ :c */ + :d", R"({"d":1})", PlaceholderStyle::Dollar,
     "select 1 -- :ignored\n/* :a /* :b */ :c */ + $1", 1, nullptr},
    {"quotes bind nothing", "select 'it''s :x', \":y\", `:z`, [:w]]:v]", R"({})", PlaceholderStyle::Question,
     "select 'it''s :x', \":y\", `:z`, [:w]]:v]", 0, nullptr},
    {"time and a:b are plain", "select 10:30, a:b, :1", R"({})", PlaceholderStyle::Question, "select 10:30, a:b, :1", 0,
     nullptr},
    {"unclosed quote runs to end", "select ':x", R"({})", PlaceholderStyle::Question, "select ':x", 0, nullptr},
    {"unclosed comment runs to end", "select /* :x", R"({})", PlaceholderStyle::Question, "select /* :x", 0, nullptr},
    {"dollar in name", "select :a$b", R"({"a$b":true})", PlaceholderStyle::Dollar, "select $1", 1, nullptr},
    {"comment params unused", "select 1 -- :ignored\n/* :a /* :b */ :c */", R"({"c":1,"a":1,"ignored":1,"b":2})",
     PlaceholderStyle::Dollar, nullptr, 0,
     "SQL parameters do not match the statement \u2014 bound but absent from the statement: a, b, c, ignored."},
    {"whitespace only", " \n\t ", R"({})", PlaceholderStyle::Dollar, nullptr, 0,
     "SQL statement is empty; there is nothing to execute."},
    {"missing value", "select :a, :b", R"({"a":1})", PlaceholderStyle::Dollar, nullptr, 0,
     "SQL statement uses the parameter \":b\", for which no value was bound."},
    {"case sensitive", "select :A", R"({"a":1})", PlaceholderStyle::Dollar, nullptr, 0,
     "SQL statement uses the parameter \":A\", for which no value was bound."},
    {"array value", "select :list", R"({"list":[1]})", PlaceholderStyle::Dollar, nullptr, 0,
     "SQL parameter \"list\" is an array; only a string, number, boolean or null can be bound."},
    {"nul inside text", "select :s", R"({"s":"a\u0000b"})", PlaceholderStyle::Question, nullptr, 0,
     "SQL parameter \"s\" holds a NUL character, which cannot be bound as text; remove it from the value."},
    {"object value", "select :o", R"({"o":{}})", PlaceholderStyle::Dollar, nullptr, 0,
     "SQL parameter \"o\" is an object; only a string, number, boolean or null can be bound."},
    {"first bad occurrence wins", "select :o, :missing, :list", R"({"o":{},"list":[]})", PlaceholderStyle::Dollar,
     nullptr, 0, "SQL parameter \"o\" is an object; only a string, number, boolean or null can be bound."},
    {"missing before array", "select :missing, :list", R"({"list":[]})", PlaceholderStyle::Dollar, nullptr, 0,
     "SQL statement uses the parameter \":missing\", for which no value was bound."},
};

TEST(Prepare, RewritesAndRefusesByTable) {
  for (const auto& c : kCases) {
    // Names the row in a failure report, since the rows share the same assertions.
    SCOPED_TRACE(c.name);
    auto result = prepare(c.statement, Json::parse(c.params), c.style);
    if (c.text) {
      // ASSERT stops the whole loop at the first row with the wrong outcome, because the result
      // must not be read as a value when it holds an error, or the other way round.
      ASSERT_TRUE(result.has_value()) << result.error().message;
      EXPECT_EQ(result->text, c.text);
      EXPECT_EQ(result->binds.size(), c.binds);
    } else {
      ASSERT_FALSE(result.has_value()) << result->text;
      EXPECT_EQ(result.error().kind, DataErrorKind::Config);
      EXPECT_EQ(result.error().message, c.error);
    }
  }
}

TEST(Prepare, NameLengthLimit) {
  // The longest accepted name and the first one refused. Both have a matching value, so the length
  // alone decides.
  std::string name64(64, 'n'), name65(65, 'n');
  auto ok = prepare("select :" + name64, Json{{name64, 1}}, PlaceholderStyle::Dollar);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->text, "select $1");
  auto bad = prepare("select :" + name65, Json{{name65, 1}}, PlaceholderStyle::Dollar);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "SQL parameter \":" + name65 + "\" is longer than 64 characters and cannot be bound.");
}

TEST(Prepare, StatementAndParameterCountLimits) {
  // Characters, not bytes: 20,000 two-byte letters pass.
  std::string wide;
  // The text comes to 40,000 bytes but 20,000 characters, exactly at the limit. A limit counted in
  // bytes would refuse it.
  for (int i = 0; i < 20000; ++i) wide += "\xC3\xA9";
  EXPECT_TRUE(prepare(wide, Json::object(), PlaceholderStyle::Question).has_value());
  // One character over the limit; the message gives the counted length.
  auto long_text = prepare(std::string(20001, 'x'), Json::object(), PlaceholderStyle::Question);
  ASSERT_FALSE(long_text.has_value());
  EXPECT_EQ(long_text.error().message, "SQL statement is 20001 characters; the limit is 20000.");

  Json many = Json::object();
  // Sixty-five values, of which the statement uses p0 alone. The other 64 would also be reported
  // as unused, so the expected message shows that the count is checked before the statement is
  // scanned.
  for (int i = 0; i < 65; ++i) many["p" + std::to_string(i)] = i;
  auto too_many = prepare("select :p0", many, PlaceholderStyle::Question);
  ASSERT_FALSE(too_many.has_value());
  EXPECT_EQ(too_many.error().message, "SQL statement binds 65 parameters; the limit is 64.");
}

TEST(Prepare, ConvertsValuesToBinds) {
  auto params =
      Json::parse(R"({"n":null,"t":true,"i":-5,"max":9223372036854775807,"big":9223372036854775808,"f":1.0,"s":"x"})");
  // The names appear in a different order from the sorted keys, so the positions below also prove
  // that binds follow the statement and not the JSON object.
  auto result = prepare("select :n, :t, :i, :max, :big, :f, :s", params, PlaceholderStyle::Dollar);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  const auto& b = result->binds;
  ASSERT_EQ(b.size(), 7u);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(b[0]));
  EXPECT_EQ(std::get<bool>(b[1]), true);
  EXPECT_EQ(std::get<std::int64_t>(b[2]), -5);
  // The largest int64 keeps its type, while the value one higher becomes a double. That one is 2
  // to the power 63, which a double holds exactly, so nothing is rounded here.
  EXPECT_EQ(std::get<std::int64_t>(b[3]), 9223372036854775807LL);
  EXPECT_DOUBLE_EQ(std::get<double>(b[4]), 9223372036854775808.0);
  // A whole number written as 1.0 stays a double and is not turned into an integer.
  EXPECT_DOUBLE_EQ(std::get<double>(b[5]), 1.0);
  EXPECT_EQ(std::get<std::string>(b[6]), "x");
  // The declaration is built from the binds alone, so the dollar style used above does not matter.
  // Null is declared as text, and the oversized integer as float because it was bound as a double.
  EXPECT_EQ(mssql_declaration(b),
            "@P1 nvarchar(max), @P2 bit, @P3 bigint, @P4 bigint, @P5 float, @P6 float, @P7 nvarchar(max)");
}

}  // namespace
}  // namespace zelkor::sql
