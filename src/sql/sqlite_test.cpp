/*
 * Tests the sql_query command end to end on SQLite: requests enter through the command table, pass
 * argument reading, secret lookup, the driver and row collection, and the JSON reply or error is
 * compared. The fixture builds a small database file before each test, and its helpers send
 * requests and check errors. The last two tests need no database and cover the row collector and
 * the formatting of dates and fractions.
 */
#include <sqlite3.h>

#include <gtest/gtest.h>
#include <filesystem>

#include "lib/testing/fakes.h"
#include "sql/collect.h"
#include "sql/register.h"
#include "sql/test_support.h"

namespace zelkor::sql {
namespace {

// SetUp runs before each test and creates the items table anew, so a test may change rows without
// affecting the next one.
class SqliteQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    register_sql_commands(table);
    db_path = (env.dir.path() / "test.db").string();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
    // The three rows cover ordinary values, nulls and a zero-length blob.
    const char* setup =
        "create table items (id integer primary key, name text, price real, flag boolean, data blob, "
        "created datetime, amount numeric);"
        "insert into items values (1, 'apple', 1.5, 1, x'010203', '2024-03-01T09:30:00', 12.5);"
        "insert into items values (2, 'pear', null, 0, null, null, 3);"
        "insert into items values (3, 'plum', 2.25, 1, x'', null, null);";
    ASSERT_EQ(sqlite3_exec(db, setup, nullptr, nullptr, nullptr), SQLITE_OK);
    // The setup connection is closed first, so the command works through a connection of its own.
    sqlite3_close(db);
  }

  // Fills in the driver and, unless the test brings its own config, the path of the test file. The
  // default null id means that no connection is named.
  CommandResult query(Json request, std::vector<std::string> keys = {}, Json id = nullptr) {
    request["driver"] = "sqlite";
    if (!request.contains("config")) request["config"] = {{"file", db_path}};
    return testing::invoke(table, "sql_query", Json{{"connectionId", id}, {"secretKeys", keys}, {"request", request}},
                           env.env);
  }

  static void expect_data_error(const CommandResult& result, const char* kind, const std::string& message) {
    ASSERT_FALSE(result.has_value()) << result->dump();
    // Data errors are objects with a kind and a message, whereas argument errors are plain strings
    // and would fail here.
    ASSERT_TRUE(result.error().is_object()) << result.error().dump();
    EXPECT_EQ(result.error()["kind"], kind);
    EXPECT_EQ(result.error()["message"], message);
  }

  CommandTable table;
  testing::FakeEnv env;
  std::string db_path;
};

TEST_F(SqliteQuery, ReadsTypedRowsAndColumns) {
  auto result = query({{"statement", "select * from items where id = :id"}, {"params", {{"id", 1}}}});
  ASSERT_TRUE(result.has_value()) << result.error().dump();
  // The flag comes back as 1 because SQLite stores booleans as integers, and the blob bytes 01 02
  // 03 become AQID in Base64.
  EXPECT_EQ((*result)["rows"], testing_support::row_json(R"([{"id":1,"name":"apple","price":1.5,"flag":1,"data":"AQID",
      "created":"2024-03-01T09:30:00","amount":12.5}])"));
  EXPECT_EQ((*result)["rowCount"], 1);
  EXPECT_EQ((*result)["truncated"], false);
  // Types come from the declarations, so flag is BOOLEAN although its value is an integer. The
  // declaration of amount matches none of the other words and ends as NUMERIC.
  EXPECT_EQ((*result)["columns"], Json::parse(R"([{"name":"id","type":"INTEGER"},{"name":"name","type":"TEXT"},
      {"name":"price","type":"REAL"},{"name":"flag","type":"BOOLEAN"},{"name":"data","type":"BLOB"},
      {"name":"created","type":"DATETIME"},{"name":"amount","type":"NUMERIC"}])"));
  // The duration differs from run to run, so its JSON type is all that can be checked.
  EXPECT_TRUE((*result)["durationMs"].is_number_unsigned());
}

TEST_F(SqliteQuery, ExpressionsTakeTheirValueTypeAndKeysSort) {
  auto result = query({{"statement", "select 1 as b, 2.5 as a, 'x' as c, null as d, 3 as b, 9e999 as inf"}});
  ASSERT_TRUE(result.has_value()) << result.error().dump();
  // Comparing the dumped text also proves the key order. The two columns named b leave one key
  // with the later value, 3, and the infinite value becomes null.
  EXPECT_EQ((*result)["rows"][0].dump(), R"({"a":2.5,"b":3,"c":"x","d":null,"inf":null})");
  // The list keeps the order of the query and both entries for b. The type of inf is still REAL,
  // since it is taken from the SQLite value and not from the JSON null.
  EXPECT_EQ((*result)["columns"], Json::parse(R"([{"name":"b","type":"INTEGER"},{"name":"a","type":"REAL"},
      {"name":"c","type":"TEXT"},{"name":"d","type":"NULL"},{"name":"b","type":"INTEGER"},{"name":"inf","type":"REAL"}])"));
}

TEST_F(SqliteQuery, BindsEveryValueKind) {
  // typeof shows that 1.0 reaches SQLite as a real and is not narrowed to an integer on the way;
  // true comes back as 1.
  auto result = query({{"statement", "select :n as n, :t as t, :i as i, :f as f, :s as s, typeof(:f) as ft"},
                       {"params", {{"n", nullptr}, {"t", true}, {"i", -7}, {"f", 1.0}, {"s", "hé"}}}});
  ASSERT_TRUE(result.has_value()) << result.error().dump();
  EXPECT_EQ((*result)["rows"][0], testing_support::row_json(R"({"n":null,"t":1,"i":-7,"f":1.0,"s":"hé","ft":"real"})"));
}

TEST_F(SqliteQuery, RowAndByteLimits) {
  // Three rows match and two are allowed, so the third is dropped and sets truncated.
  auto two_of_three = query({{"statement", "select id from items order by id"}, {"maxRows", 2}});
  ASSERT_TRUE(two_of_three.has_value());
  EXPECT_EQ((*two_of_three)["rowCount"], 2);
  EXPECT_EQ((*two_of_three)["truncated"], true);

  // Here just two rows match. Reaching the limit exactly is not truncation, because no further row
  // had to be dropped.
  auto exactly = query({{"statement", "select id from items where id < 3"}, {"maxRows", 2}});
  ASSERT_TRUE(exactly.has_value());
  EXPECT_EQ((*exactly)["rowCount"], 2);
  EXPECT_EQ((*exactly)["truncated"], false);

  // A 5,000-byte first row under a 1,024-byte limit is still returned, cut to the limit.
  auto big = query({{"statement",
                     "select 1 as n, printf('%.*c', 5000, 'x') as v, randomblob(3000) as b "
                     "union all select 2, 'y', x''"},
                    {"maxResultBytes", 1024}});
  ASSERT_TRUE(big.has_value());
  testing_support::expect_first_row_cut(*big, 1024, std::string(5000, 'x'));

  // Rows of exactly 400 bytes ({"v":"..."} is 8 bytes of wrapping): two fit in 1,024.
  auto rows400 = query({{"statement",
                         "with recursive n(i) as (select 1 union all select i + 1 from n where i < 5) "
                         "select printf('%.*c', 392, 'x') as v from n"},
                        {"maxResultBytes", 1024}});
  ASSERT_TRUE(rows400.has_value());
  EXPECT_EQ((*rows400)["rows"][0].dump().size(), 400u);
  // Two rows take 800 bytes, and a third would bring the total to at least 1,200.
  EXPECT_EQ((*rows400)["rowCount"], 2);
  EXPECT_EQ((*rows400)["truncated"], true);
}

TEST_F(SqliteQuery, WritesAndEmptyResults) {
  auto update = query({{"statement", "update items set name = :n where id = 2"}, {"params", {{"n", "quince"}}}});
  ASSERT_TRUE(update.has_value()) << update.error().dump();
  // The measured duration is copied from the reply into the expected text, so the whole object can
  // be compared. rowCount is 0 because it counts returned rows, not changed ones.
  EXPECT_EQ(*update, Json::parse(R"({"rows":[],"rowCount":0,"truncated":false,"columns":[],"durationMs":)" +
                                 std::to_string((*update)["durationMs"].get<std::uint64_t>()) + "}"));
  auto check = query({{"statement", "select name from items where id = 2"}});
  EXPECT_EQ((*check)["rows"][0]["name"], "quince");
  auto none = query({{"statement", "select * from items where id = 99"}});
  // The table has seven columns, but they are described from the first row, so a query without a
  // match lists none.
  EXPECT_EQ((*none)["columns"], Json::array());
}

TEST_F(SqliteQuery, OneStatementOnly) {
  const std::string message =
      "SQLite runs one statement per call, and this text holds more than one. Split it into separate steps.";
  expect_data_error(query({{"statement", "select 1; delete from items"}}), "config", message);
  // All three rows are still there, which proves that the delete after the semicolon did not run.
  auto check = query({{"statement", "select count(*) as n from items"}});
  EXPECT_EQ((*check)["rows"][0]["n"], 3);
  // A trailing semicolon and comment are one statement.
  EXPECT_TRUE(query({{"statement", "select 1; -- done\n /* end */ ;"}}).has_value());
}

TEST_F(SqliteQuery, TypedPlaceholdersAreRefusedNotNull) {
  // There are two messages because there are two checks: a bare ? has no name and shows up as a
  // wrong count, while ?1, @x and $x are reported by name.
  struct Case {
    const char* statement;
    Json params;
    const char* message;
  } cases[] = {
      {"select ? as v", Json::object(),
       "The statement holds a ? placeholder that no parameter fills. Write parameters as :name."},
      {"select :a as a, ? as b",
       {{"a", 1}},
       "The statement holds a ? placeholder that no parameter fills. Write parameters as :name."},
      {"select ?1 as v", Json::object(),
       "The statement holds the SQLite placeholder \"?1\", which no parameter fills. Write parameters as :name."},
      {"select @x as v", Json::object(),
       "The statement holds the SQLite placeholder \"@x\", which no parameter fills. Write parameters as :name."},
      {"select $x as v", Json::object(),
       "The statement holds the SQLite placeholder \"$x\", which no parameter fills. Write parameters as :name."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    expect_data_error(query({{"statement", c.statement}, {"params", c.params}}), "config", c.message);
  }
}

TEST_F(SqliteQuery, FilesAndMemory) {
  auto missing_path = (env.dir.path() / "absent.db").string();
  auto missing = query({{"statement", "select 1"}, {"config", {{"file", missing_path}}}});
  expect_data_error(missing, "connect", "Could not connect to the database (connect): unable to open database file");
  // The failed open must not leave an empty file behind at the mistyped path.
  EXPECT_FALSE(std::filesystem::exists(missing_path));

  for (const char* name : {":memory:", "file::memory:", "sqlite::memory:"}) {
    // Each query opens a new, empty database, so its schema table has no rows.
    auto memory = query({{"statement", "select count(*) as n from sqlite_master"}, {"config", {{"path", name}}}});
    ASSERT_TRUE(memory.has_value()) << name;
    EXPECT_EQ((*memory)["rows"][0]["n"], 0);
  }
  // The name must be understood as memory and not create a file in the working directory.
  EXPECT_FALSE(std::filesystem::exists(":memory:"));

  // Blanks around the path are ignored, so the same file is found.
  auto spaced = query({{"statement", "select count(*) as n from items"}, {"config", {{"file", "  " + db_path + " "}}}});
  ASSERT_TRUE(spaced.has_value());
  expect_data_error(query({{"statement", "select 1"}, {"config", Json::object()}}), "config",
                    "This SQLite connection declares no database file. Set the connection's file path.");
  // The connection works and the statement fails, so the message speaks of running the statement,
  // not of connecting.
  expect_data_error(query({{"statement", "select * from nowhere"}}), "unknown",
                    "Could not run the statement (unknown): no such table: nowhere");
}

TEST_F(SqliteQuery, ReadOnlyConnectionRefusesWrites) {
  auto write = query({{"statement", "delete from items"}, {"allowWrites", false}});
  ASSERT_FALSE(write.has_value());
  EXPECT_EQ(write.error()["kind"], "unknown");
  // Reading still works on the read-only connection, and the count shows that the delete removed
  // nothing.
  auto count = query({{"statement", "select count(*) as n from items"}, {"allowWrites", false}});
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ((*count)["rows"][0]["n"], 3);
  // A memory database is opened writable even for a read-only connection, so this refusal comes
  // from the query_only setting.
  auto memory =
      query({{"statement", "create table t (a)"}, {"allowWrites", false}, {"config", {{"file", ":memory:"}}}});
  EXPECT_FALSE(memory.has_value());
  // The same statement succeeds on the test file once writes are allowed.
  EXPECT_TRUE(query({{"statement", "create table t (a)"}, {"allowWrites", true}}).has_value());
}

TEST_F(SqliteQuery, ReadOnlyConnectionWritesNoOtherFile) {
  const auto copy = env.dir.path() / "copy.db";
  const auto attached = env.dir.path() / "attached.db";
  const std::string refusal =
      "Could not run the statement (unknown): This connection is read-only, and the statement attaches or writes "
      "another database file (ATTACH, VACUUM); it was not run.";
  // The file is opened read-only and the memory database writable, and the refusal must be the
  // same for both.
  for (const Json& config : {Json{{"file", db_path}}, Json{{"file", ":memory:"}}}) {
    SCOPED_TRACE(config.dump());
    // Plain vacuum is included because SQLite attaches a temporary database to carry it out, so
    // the authorizer refuses it as well.
    for (const std::string& statement : {"vacuum into '" + copy.string() + "'",
                                         "attach '" + attached.string() + "' as other", std::string("vacuum")}) {
      SCOPED_TRACE(statement);
      expect_data_error(query({{"statement", statement}, {"allowWrites", false}, {"config", config}}), "unknown",
                        refusal);
    }
    EXPECT_FALSE(std::filesystem::exists(copy));
    EXPECT_FALSE(std::filesystem::exists(attached));
  }
  // With writes allowed the same statement makes its copy.
  ASSERT_TRUE(query({{"statement", "vacuum into '" + copy.string() + "'"}, {"allowWrites", true}}).has_value());
  EXPECT_TRUE(std::filesystem::exists(copy));
}

TEST_F(SqliteQuery, TimeoutInterruptsTheStatement) {
  auto start = std::chrono::steady_clock::now();
  // The recursion has no end, so the query can finish only by being interrupted.
  auto result = query({{"statement",
                        "with recursive n(i) as (select 1 union all select i + 1 from n) "
                        "select count(*) from n"},
                       {"statementTimeoutMs", 1000}});
  auto took = std::chrono::steady_clock::now() - start;
  expect_data_error(
      result, "timeout",
      "The statement did not complete within the effective statementTimeoutMs of 1000 ms and was aborted.");
  // The limit is 1000 ms and the grace after it 2000 ms. Staying under 2900 ms shows that the
  // interrupt ended the statement before the grace ran out.
  EXPECT_LT(took, std::chrono::milliseconds(2900));
}

TEST_F(SqliteQuery, SecretsAreRedactedInRowsColumnsAndErrors) {
  // The password has eight characters and gets redacted; the pin has seven and comes back
  // unchanged.
  env.secrets.set("conn:conn-s:password", "hunter22");
  env.secrets.set("conn:conn-s:pin", "1234567");
  auto result = query({{"statement",
                        "select 'x hunter22 y' as \"col hunter22\", '1234567' as pin, "
                        "json_object('hunter22', 'hunter22') as j"}},
                      {"password", "pin"}, "conn-s");
  ASSERT_TRUE(result.has_value()) << result.error().dump();
  // The result of json_object is a single string to the scrubber, so the key inside that text is
  // redacted along with the value.
  EXPECT_EQ((*result)["rows"][0], testing_support::row_json(R"({"col hunter22":"x [redacted] y","pin":"1234567",
      "j":"{\"[redacted]\":\"[redacted]\"}"})"));
  EXPECT_EQ((*result)["columns"][0]["name"], "col [redacted]");
  auto error = query({{"statement", "select * from hunter22"}}, {"password"}, "conn-s");
  // SQLite repeats the table name in its message, so error text has to be scrubbed too.
  expect_data_error(error, "unknown", "Could not run the statement (unknown): no such table: [redacted]");
}

TEST_F(SqliteQuery, SecretsAreRedactedInTheFormsARowHoldsThem) {
  // The quote and the slash change when the secret is escaped for JSON or percent-encoded, so each
  // column holds a form that differs from the plain text.
  env.secrets.set("conn:conn-s:password", "hun\"ter/22");
  // SQLite writes the value JSON-escaped inside a JSON object; the second column holds its Base64.
  auto result = query({{"statement", "select json_object('k', :p) as j, :b as b, :pct as pct"},
                       {"params", {{"p", "hun\"ter/22"}, {"b", "aHVuInRlci8yMg=="}, {"pct", "hun%22ter%2F22"}}}},
                      {"password"}, "conn-s");
  ASSERT_TRUE(result.has_value()) << result.error().dump();
  EXPECT_EQ((*result)["rows"][0],
            testing_support::row_json(R"({"j":"{\"k\":\"[redacted]\"}","b":"[redacted]","pct":"[redacted]"})"));
}

TEST_F(SqliteQuery, ArgumentErrorsComeBeforeSecrets) {
  // If the keychain were read before the request was checked, the first query would fail with this
  // text. The second query is valid and does reach it.
  env.secrets.fail_with("keychain should not be read");
  auto result = query({{"statement", "select 1"}, {"config", {{"port", 5432}}}}, {"password"}, "conn-s");
  ASSERT_FALSE(result.has_value());
  ASSERT_TRUE(result.error().is_string());
  EXPECT_NE(result.error().get<std::string>().find("config.port must be a string"), std::string::npos);
  auto keychain = query({{"statement", "select 1"}}, {"password"}, "conn-s");
  expect_data_error(keychain, "config", "keychain should not be read");
}

TEST(RowCollector, StopsAtLimits) {
  // The limits are two rows, 1,024 bytes and 1,000 ms. The third row is far below the byte limit,
  // so the row limit is what stops it.
  RowCollector collector(Limits{2, 1024, 1000});
  EXPECT_TRUE(collector.accumulate(Json{{"a", 1}}));
  EXPECT_TRUE(collector.accumulate(Json{{"a", 2}}));
  EXPECT_FALSE(collector.accumulate(Json{{"a", 3}}));
  EXPECT_EQ(collector.collected().row_count, 2u);
  // Rows are joined by commas without brackets, which sql_query adds around the finished text; the
  // refused row leaves no trace here.
  EXPECT_EQ(collector.collected().rows_text, R"({"a":1},{"a":2})");
  EXPECT_TRUE(collector.collected().truncated);
}

TEST(ValueFormat, FractionsDatesAndTimes) {
  // Digits are padded on the right to three, six or nine places, so 25 becomes .250 and 1234
  // becomes .123400. A fraction of zeros gives no text at all.
  EXPECT_EQ(fraction_part("25"), ".250");
  EXPECT_EQ(fraction_part("000"), "");
  EXPECT_EQ(fraction_part("1234"), ".123400");
  EXPECT_EQ(fraction_part("1234567"), ".123456700");
  EXPECT_EQ(iso_naive_date_time(2024, 3, 1, 9, 30, 0, 0), "2024-03-01T09:30:00");
  // The last argument is in nanoseconds, so 500000000 is half a second and needs just three
  // digits.
  EXPECT_EQ(iso_time(9, 30, 0, 500000000), "09:30:00.500");
  EXPECT_EQ(iso_date(2024, 3, 1), "2024-03-01");
}

}  // namespace
}  // namespace zelkor::sql
