/*
 * Runs statements against a live Postgres server and checks the JSON that comes back, from type
 * conversion, parameters and limits to TLS, connection errors, read-only sessions and redaction.
 * The fixture reads the server from an environment variable, skips the tests when it is unset, and
 * stores the login as secrets in the runner. A test then builds a request, sends it through the
 * runner with host fields or with a stored connection string, and receives either a result or an
 * error object. Tables and types created here outlive a test unless it drops them, so the setup
 * statements can be repeated and some row counts depend on earlier clean-up.
 */
#include <gtest/gtest.h>

#include <thread>

#include "sql/test_support.h"

namespace zelkor::sql {
namespace {

using testing_support::parse_server_url;
using testing_support::QueryRunner;
using testing_support::ServerUrl;

class FunctionalPostgres : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from SetUp and keeps the test body from running, so the lines after it can
  // rely on a parsed server. The secrets must be stored before the first run call, since the
  // requests carry neither user nor password.
  void SetUp() override {
    auto parsed = parse_server_url("ZELKOR_TEST_PG_DSN");
    if (!parsed) GTEST_SKIP() << "ZELKOR_TEST_PG_DSN is not set (source scripts/services/databases.sh)";
    server = *parsed;
    runner.secret("dsn", server.url);
    runner.secret("password", server.password);
    runner.secret("user", server.user);
  }

  // Field-by-field settings with the password from the keychain.
  Json fields(Json extra = Json::object()) const {
    // User and password are left out on purpose: they come from the secrets. Keys in extra are
    // written last and replace the defaults, so {"port", "1"} overrides the real port while host
    // and database stay.
    Json config = {{"host", server.host}, {"port", server.port}, {"database", server.database}};
    for (auto& [k, v] : extra.items()) config[k] = v;
    return config;
  }
  // Sets driver, statement and config on top of the given request, so a caller can pass maxRows,
  // params or allowWrites but not a config of its own; config changes go through extra. The dsn
  // secret is not in the list handed to the runner, so the connection is made from the fields.
  CommandResult by_fields(const std::string& statement, Json extra = Json::object(), Json request = Json::object()) {
    request["driver"] = "postgres";
    request["statement"] = statement;
    request["config"] = fields(extra);
    return runner.run(request, {"user", "password"});
  }
  // Sends no config at all: host, port and database have to come from the stored dsn. A test that
  // wants other connection options replaces that secret first.
  CommandResult by_dsn(const std::string& statement, Json request = Json::object()) {
    request["driver"] = "postgres";
    request["statement"] = statement;
    return runner.run(request, {"dsn", "password"});
  }
  // Uses EXPECT because ASSERT needs a function returning void. A failed statement is recorded
  // with its error text and yields a null Json, so the caller continues and has to expect null.
  static Json ok(const CommandResult& result) {
    EXPECT_TRUE(result.has_value()) << result.error().dump();
    return result.has_value() ? *result : Json();
  }

  ServerUrl server;
  QueryRunner runner;
};

TEST_F(FunctionalPostgres, ConvertsEveryTypeToJson) {
  // The expression is pasted into a one-column select, type is the name expected in the column
  // list, and json is the expected value written as JSON text. The table pins several choices: a
  // float4 of 0.1 shows its widened double value, NaN and Infinity become null because JSON has no
  // such numbers, numeric stays a string so 1.10 keeps its last zero, and bytea is base64, where
  // bytes 01 02 03 give AQID. Fractions of a second print three digits when milliseconds suffice,
  // otherwise six.
  struct Case {
    const char* expression;
    const char* type;
    const char* json;
  } cases[] = {
      {"42::int8", "INT8", "42"},
      {"-7::int4", "INT4", "-7"},
      {"3::int2", "INT2", "3"},
      {"1.5::float8", "FLOAT8", "1.5"},
      {"0.1::float4", "FLOAT4", "0.10000000149011612"},
      {"'NaN'::float8", "FLOAT8", "null"},
      {"'Infinity'::float4", "FLOAT4", "null"},
      {"true", "BOOL", "true"},
      {"'héllo'::text", "TEXT", "\"héllo\""},
      {"'ab'::varchar(5)", "VARCHAR", "\"ab\""},
      {"'{\"b\":[1,2],\"a\":null}'::jsonb", "JSONB", R"({"a":null,"b":[1,2]})"},
      {"'[1,\"x\"]'::json", "JSON", R"([1,"x"])"},
      {"'2024-03-01 09:30:00+00'::timestamptz", "TIMESTAMPTZ", "\"2024-03-01T09:30:00+00:00\""},
      {"'2024-03-01 10:30:00.25+01'::timestamptz", "TIMESTAMPTZ", "\"2024-03-01T09:30:00.250+00:00\""},
      {"'2024-03-01 09:30:00'::timestamp", "TIMESTAMP", "\"2024-03-01T09:30:00\""},
      {"'2024-03-01 09:30:00.123456'::timestamp", "TIMESTAMP", "\"2024-03-01T09:30:00.123456\""},
      {"'2024-03-01'::date", "DATE", "\"2024-03-01\""},
      {"'09:30:00.5'::time", "TIME", "\"09:30:00.500\""},
      {"1.10::numeric", "NUMERIC", "\"1.10\""},
      {"12.50::numeric(10,2)", "NUMERIC", "\"12.50\""},
      {"'A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11'::uuid", "UUID", "\"a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11\""},
      {"'\\x010203'::bytea", "BYTEA", "\"AQID\""},
      {"null::int4", "INT4", "null"},
      // Types without a converter of their own come back as the server's text, never as null.
      {"'1 day 02:00'::interval", "INTERVAL", "\"1 day 02:00:00\""},
      {"'10.0.0.1/32'::inet", "INET", "\"10.0.0.1\""},
      {"array[1,2]::int4[]", "INT4[]", "\"{1,2}\""},
      {"'12.5'::money", "MONEY", "\"$12.50\""},
      {"'09:30:00+02'::timetz", "TIMETZ", "\"09:30:00+02\""},
      {"'happy'::zelkor_mood", "ZELKOR_MOOD", "\"happy\""},
      {"array['sad']::zelkor_mood[]", "ZELKOR_MOOD[]", "\"{sad}\""},
  };
  // CREATE TYPE has no IF NOT EXISTS, so the block swallows the duplicate error and a second run
  // against the same database still passes. It has to come before the loop, because the last two
  // cases cast to this enum.
  ASSERT_TRUE(by_fields("DO $$ BEGIN CREATE TYPE zelkor_mood AS ENUM ('happy', 'sad'); "
                        "EXCEPTION WHEN duplicate_object THEN NULL; END $$")
                  .has_value());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    auto result = ok(by_fields(std::string("select ") + c.expression + " as v"));
    // A null here means ok() has already recorded the failure; moving on lets the remaining types
    // still be checked.
    if (result.is_null()) continue;
    EXPECT_EQ(result["rows"][0]["v"], testing_support::row_json(c.json));
    // Comparing the whole array also proves that there is exactly one column.
    EXPECT_EQ(result["columns"], Json::array({Json{{"name", "v"}, {"type", c.type}}}));
  }
}

TEST_F(FunctionalPostgres, TimestamptzIsUtcWhateverTheSessionZone) {
  // The encoded option reads "-c TimeZone=Asia/Tokyo" and sets the zone for the session. It is
  // appended with a question mark, so the server URL must not have a query part already. In that
  // session Postgres itself would print 09:30 UTC as 18:30+09, which is the text the conversion
  // must not pass on.
  auto zoned = server.url + "?options=-c%20TimeZone%3DAsia%2FTokyo";
  runner.secret("dsn", zoned);
  auto result = ok(by_dsn("select '2024-03-01 09:30:00+00'::timestamptz as t, current_setting('TimeZone') as z"));
  EXPECT_EQ(result["rows"][0]["t"], "2024-03-01T09:30:00+00:00");
}

TEST_F(FunctionalPostgres, BindsParametersAndKeepsKeysSorted) {
  // One value of each bindable JSON kind. The null is cast to text in the statement because a bare
  // parameter under "is null" gives the server no type to infer.
  Json request{{"params", {{"i", 5}, {"s", "x"}, {"f", 1.25}, {"b", true}, {"n", nullptr}}}};
  auto result =
      ok(by_fields("select :i + 1 as z, :s || 'y' as a, :f * 2 as f, not :b as b, :n::text is null as n, "
                   ":i as z",
                   Json::object(), request));
  // Two columns are named z, 5 + 1 = 6 and then 5. A JSON object holds a key once and the later
  // column wins, so z is 5. The dump compares text, which also fixes the sorted key order.
  EXPECT_EQ(result["rows"][0].dump(), R"({"a":"xy","b":false,"f":2.5,"n":true,"z":5})");
  // The column list keeps both z columns, so it has six entries where the row has five keys.
  EXPECT_EQ(result["columns"].size(), 6u);
}

TEST_F(FunctionalPostgres, LimitsAndTruncation) {
  // Three rows against a limit of two are cut and flagged. The next query has exactly two rows and
  // must not be flagged, so reaching the limit is not enough: truncated means that more rows
  // existed.
  auto rows = ok(by_fields("select g from generate_series(1, 3) g", Json::object(), {{"maxRows", 2}}));
  EXPECT_EQ(rows["rowCount"], 2);
  EXPECT_EQ(rows["truncated"], true);
  auto exact = ok(by_fields("select g from generate_series(1, 2) g", Json::object(), {{"maxRows", 2}}));
  EXPECT_EQ(exact["truncated"], false);
  auto bytes =
      ok(by_fields("select 1 as n, repeat('x', 5000) as v, decode(repeat('ab', 3000), 'hex') as b "
                   "from generate_series(1, 3)",
                   Json::object(), {{"maxResultBytes", 1024}}));
  // One row alone is far over 1024 bytes, with 5000 characters in v and 3000 bytes in b, so the
  // cut has to fall inside the first row and not between rows.
  testing_support::expect_first_row_cut(bytes, 1024, std::string(5000, 'x'));
  // A large result stopped at the row limit ends quickly; the server is told to stop.
  auto big = ok(by_fields("select g from generate_series(1, 50000000) g", Json::object(), {{"maxRows", 10}}));
  EXPECT_EQ(big["rowCount"], 10);
  // A million rows against a byte limit stop at the limit, flagged: what comes back is the limit's worth.
  auto capped = ok(by_fields("select g as id, 'name-' || g as name from generate_series(1, 1000000) g", Json::object(),
                             {{"maxRows", 1000000}, {"maxResultBytes", 1 << 20}}));
  EXPECT_EQ(capped["truncated"], true);
  // A row such as {"id":12345,"name":"name-12345"} takes 32 bytes, so 1 MiB holds roughly 30,000
  // of them. The loose floor of 10,000 catches a limit that stops much too early.
  EXPECT_GT(capped["rowCount"].get<std::size_t>(), 10000u);
  EXPECT_LT(capped["rowCount"].get<std::size_t>(), 1000000u);
  EXPECT_EQ(capped["rows"].size(), capped["rowCount"].get<std::size_t>());
  // The byte limit covers the rows themselves. Dumping n rows as an array adds n - 1 commas and
  // two brackets, hence the allowance of n + 1 bytes.
  EXPECT_LE(capped["rows"].dump().size(), (1u << 20) + capped["rowCount"].get<std::size_t>() + 1);
  auto empty = ok(by_fields("select 1 as a where false"));
  // Without a row the column list is empty too, even though the select names a column.
  EXPECT_EQ(empty["columns"], Json::array());
  EXPECT_EQ(empty["rows"], Json::array());
}

TEST_F(FunctionalPostgres, TimeoutCancelsTheStatementOnTheServer) {
  auto start = std::chrono::steady_clock::now();
  auto result =
      by_fields("select pg_sleep(30), 'zelkor-sleep-marker' as m", Json::object(), {{"statementTimeoutMs", 1000}});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error()["kind"], "timeout");
  EXPECT_EQ(result.error()["message"],
            "The statement did not complete within the effective statementTimeoutMs of 1000 ms and was aborted.");
  // Well below the 30 seconds of the sleep, with room above the 1000 ms limit for connecting and
  // cancelling.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  // The server-side statement time-out is the same value; either way nothing keeps sleeping.
  int running = -1;
  // Cancelling may take a moment to show on the server, so the probe repeats up to 30 times with
  // 100 ms pauses. Starting at -1 forces a first probe. The query has to leave out its own
  // backend, whose text contains the marker as well, and count active sessions alone, since an
  // idle one still lists its last statement.
  for (int attempt = 0; attempt < 30 && running != 0; ++attempt) {
    auto probe =
        ok(by_fields("select count(*)::int4 as n from pg_stat_activity "
                     "where query like '%zelkor-sleep-marker%' and state = 'active' "
                     "and pid <> pg_backend_pid()"));
    running = probe["rows"][0]["n"].get<int>();
    if (running) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(running, 0);
  auto setting =
      ok(by_fields("select current_setting('statement_timeout') as t, "
                   "current_setting('application_name') as app",
                   Json::object(), {{"statementTimeoutMs", 4500}}));
  // The time-out reaches the session as a server setting. Postgres prints such a value in the
  // largest unit that divides it evenly, so 4500 stays in milliseconds where 1000 would read "1s".
  EXPECT_EQ(setting["rows"][0], testing_support::row_json(R"({"t":"4500ms","app":"zelkor-agent-studio"})"));
}

TEST_F(FunctionalPostgres, SslModes) {
  // Asks the server about this very connection, so the answer shows what was negotiated and not
  // what was requested.
  auto query = "select ssl as on from pg_stat_ssl where pid = pg_backend_pid()";
  auto required = ok(by_fields(query, {{"sslMode", "require"}}));
  EXPECT_EQ(required["rows"][0]["on"], true);
  // Mode names are accepted in other spellings: here with a capital and a trailing d, below as
  // VERIFY_CA with an underscore.
  auto disabled = ok(by_fields(query, {{"sslMode", "Disabled"}}));
  EXPECT_EQ(disabled["rows"][0]["on"], false);
  // Verification against the system CA store fails: the test CA is not in it.
  for (const char* mode : {"verify-full", "VERIFY_CA"}) {
    SCOPED_TRACE(mode);
    auto untrusted = by_fields(query, {{"sslMode", mode}});
    ASSERT_FALSE(untrusted.has_value());
    EXPECT_EQ(untrusted.error()["kind"], "tls") << untrusted.error().dump();
  }
  auto ca = testing_support::env_or_empty("ZELKOR_TEST_DB_CA");
  if (!ca.empty()) {
    // With the test CA named as root certificate, the strictest mode must connect. This part runs
    // when the environment gives a CA path; the checks before it need none.
    runner.secret("dsn", server.url + "?sslmode=verify-full&sslrootcert=" + ca);
    auto trusted = ok(by_dsn(query));
    EXPECT_EQ(trusted["rows"][0]["on"], true);
  }
  // An unknown mode name has to end as a config error and must not fall back to a weaker mode.
  auto bad = by_fields(query, {{"sslMode", "verify-identity"}});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error()["kind"], "config");
}

TEST_F(FunctionalPostgres, ConnectionErrors) {
  // Secrets belong to the runner's current connection name. A second name takes the wrong password
  // while conn-test keeps the right one for the last part of the test.
  runner.connection = "conn-wrong";
  runner.secret("user", server.user);
  runner.secret("password", "wrong-password-123");
  auto wrong = by_fields("select 1");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error()["kind"], "connect");
  auto message = wrong.error()["message"].get<std::string>();
  EXPECT_TRUE(message.starts_with("Could not connect to the database (connect): ")) << message;
  EXPECT_NE(message.find("password authentication failed"), std::string::npos) << message;
  // The server's reason is passed on, but the password that was tried must not appear in the text.
  EXPECT_EQ(message.find("wrong-password-123"), std::string::npos);

  // A closed loopback port.
  auto refused = by_fields("select 1", {{"port", "1"}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error()["kind"], "connect");

  // A host of blanks counts as missing, with the same message as an empty one.
  auto no_host = by_fields("select 1", {{"host", " "}});
  EXPECT_EQ(no_host.error()["message"],
            "This SQL connection declares no host. Set the connection's host, or store a dsn secret.");
  // A missing host is reported before an invalid port.
  auto order = by_fields("select 1", {{"host", ""}, {"port", "54a"}});
  EXPECT_EQ(order.error()["message"], no_host.error()["message"]);

  // The bracket of the IPv6 host is not closed, so parsing fails before a connection is tried. The
  // expected message is fixed text and does not repeat the stored string.
  runner.secret("dsn", "postgresql://[::1");
  auto bad_dsn = by_dsn("select 1");
  EXPECT_EQ(bad_dsn.error(),
            Json::parse(R"({"kind":"config","message":"The stored connection string is not a valid Postgres DSN."})"));

  // Back to the working login, so the error now comes from running the statement. Its prefix says
  // "run the statement", not "connect", which tells the two stages apart.
  runner.connection = "conn-test";
  auto syntax = by_fields("selec 1");
  ASSERT_FALSE(syntax.has_value());
  EXPECT_EQ(syntax.error()["kind"], "unknown");
  EXPECT_TRUE(
      syntax.error()["message"].get<std::string>().starts_with("Could not run the statement (unknown): ERROR:"));
}

TEST_F(FunctionalPostgres, CopyThroughTheClientFailsAtOnce) {
  // COPY to or from the client leaves the connection in a copy state that a row stream never leaves.
  ASSERT_TRUE(
      by_fields("create table if not exists zelkor_copy (a int)", Json::object(), {{"allowWrites", true}}).has_value());
  // The table must exist first, or the second statement would fail for a missing relation and not
  // for the copy.
  for (const char* statement : {"copy (select 1 as a) to stdout", "copy zelkor_copy from stdin"}) {
    SCOPED_TRACE(statement);
    auto start = std::chrono::steady_clock::now();
    auto result = by_fields(statement, Json::object(), {{"statementTimeoutMs", 3000}, {"allowWrites", true}});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), (Json{{"kind", "unknown"},
                                    {"message",
                                     "Could not run the statement (unknown): COPY to or from the client is not "
                                     "supported here; select the rows instead."}}));
    // The bound lies under the 3000 ms statement time-out, so passing proves that the copy was
    // refused directly and not ended by the clock.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
  }
  EXPECT_EQ(ok(by_fields("select count(*)::int4 as n from zelkor_copy"))["rows"][0]["n"], 0);
}

TEST_F(FunctionalPostgres, DsnSecretOrderAndFieldsIgnored) {
  // An empty dsn falls through to connectionString; host and port in config are then not read.
  runner.secret("dsn", "");
  runner.secret("connectionString", server.url);
  Json request{{"driver", "postgres"},
               {"statement", "select current_database() as db"},
               {"config", {{"host", "not-used.invalid"}, {"port", "bad"}}}};
  // Calls the runner directly because by_fields would replace the config. If host or port were
  // read, the unresolvable name or the port "bad" would make this fail.
  auto result = ok(runner.run(request, {"dsn", "connectionString"}));
  EXPECT_EQ(result["rows"][0]["db"], server.database);
}

TEST_F(FunctionalPostgres, ReadOnlyConnectionRunsInReadOnlySession) {
  // No allowWrites key is given and the table is still created, so writing is permitted by
  // default.
  ASSERT_TRUE(by_fields("create table if not exists zelkor_ro (a int)").has_value());
  auto refused = by_fields("insert into zelkor_ro values (1)", Json::object(), {{"allowWrites", false}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error()["message"].get<std::string>().find("read-only transaction"), std::string::npos);
  // select ... into creates a table: also refused.
  EXPECT_FALSE(by_fields("select 1 as a into zelkor_ro2", Json::object(), {{"allowWrites", false}}).has_value());
  // Reading still works on a read-only connection. The count of 0 depends on the delete at the end
  // of this test having emptied the table in an earlier run.
  auto read = ok(by_fields("select count(*)::int4 as n from zelkor_ro", Json::object(), {{"allowWrites", false}}));
  EXPECT_EQ(read["rows"][0]["n"], 0);
  EXPECT_TRUE(by_fields("insert into zelkor_ro values (1)", Json::object(), {{"allowWrites", true}}).has_value());
  auto write = ok(by_fields("delete from zelkor_ro"));
  // The delete removes the row inserted just before, yet rowCount is 0: it counts rows returned,
  // not rows affected.
  EXPECT_EQ(write["rowCount"], 0);
  EXPECT_EQ(write["columns"], Json::array());
}

// Statements that end the transaction they run in and start one of their own that may write.
TEST_F(FunctionalPostgres, ReadOnlyConnectionKeepsProceduresThatCommitFromWriting) {
  const Json writes{{"allowWrites", true}};
  const Json read_only{{"allowWrites", false}};
  ASSERT_TRUE(by_fields("create table if not exists zelkor_ro_commit (a int)", Json::object(), writes).has_value());
  // Clears rows a broken earlier run may have left, because the final count must be 0.
  ASSERT_TRUE(by_fields("delete from zelkor_ro_commit", Json::object(), writes).has_value());
  ASSERT_TRUE(by_fields("create or replace procedure zelkor_ro_commit_proc() language plpgsql as $$ begin commit; "
                        "set transaction read write; insert into zelkor_ro_commit values (2); end $$",
                        Json::object(), writes)
                  .has_value());
  // Three ways out of the read-only transaction: commit and switch the new one to read write, the
  // same inside a stored procedure, and changing the session default so that the next transaction
  // starts writable. Postgres refuses a commit in such code when it is called within an open
  // transaction block.
  for (const char* statement : {
           "do $$ begin commit; set transaction read write; insert into zelkor_ro_commit values (1); end $$",
           "call zelkor_ro_commit_proc()",
           "do $$ begin perform set_config('default_transaction_read_only', 'off', false); commit; "
           "insert into zelkor_ro_commit values (3); end $$",
       }) {
    SCOPED_TRACE(statement);
    auto refused = by_fields(statement, Json::object(), read_only);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error()["kind"], "unknown") << refused.error().dump();
  }
  // A plain commit is valid SQL and the server accepts it, so the refusal has to come from
  // noticing that the transaction is gone.
  auto ended = by_fields("commit", Json::object(), read_only);
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error(), (Json{{"kind", "unknown"},
                                 {"message",
                                  "Could not run the statement (unknown): This connection is read-only: each statement "
                                  "runs inside a read-only transaction, and this one ended it."}}));
  // The inserts used the values 1, 2 and 3; a count of 0 shows that none was stored.
  auto count = ok(by_fields("select count(*)::int4 as n from zelkor_ro_commit", Json::object(), read_only));
  EXPECT_EQ(count["rows"][0]["n"], 0);
  EXPECT_TRUE(by_fields("drop procedure zelkor_ro_commit_proc()").has_value());
  EXPECT_TRUE(by_fields("drop table zelkor_ro_commit").has_value());
}

TEST_F(FunctionalPostgres, SecretsAreRedacted) {
  // A secret of seven characters is too short to be masked, so the results below must show it
  // unchanged.
  runner.secret("token", "short77");
  // The password is sent as a bound value and is also pasted into the SQL as a column name, so it
  // must not contain a double quote. It comes back in three places: a JSON key, a JSON array
  // element and a column name.
  Json request{{"driver", "postgres"},
               {"params", {{"p", server.password}}},
               {"config", fields()},
               {"statement",
                "select jsonb_build_object(:p::text, jsonb_build_array(:p::text, 'short77')) as j, "
                "'short77' as s, 1 as \"" +
                    server.password + "\""}};
  auto result = ok(runner.run(request, {"user", "password", "token"}));
  // Inside a JSON value the array element is masked while the object key stays as it is. The
  // column name is masked as well.
  EXPECT_EQ(result["rows"][0]["j"],
            testing_support::row_json("{\"" + server.password + "\":[\"[redacted]\",\"short77\"]}"));
  EXPECT_EQ(result["rows"][0]["s"], "short77");
  EXPECT_EQ(result["columns"][2]["name"], "[redacted]");
  // The server repeats an unknown table name in its error, which would carry the password into the
  // message.
  auto error = runner.run(
      {{"driver", "postgres"}, {"config", fields()}, {"statement", "select * from \"" + server.password + "\""}},
      {"user", "password"});
  ASSERT_FALSE(error.has_value());
  EXPECT_EQ(error.error()["message"].get<std::string>().find(server.password), std::string::npos);
  EXPECT_NE(error.error()["message"].get<std::string>().find("[redacted]"), std::string::npos);
}

}  // namespace
}  // namespace zelkor::sql
