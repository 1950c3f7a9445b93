/*
 * Drives the MySQL driver through QueryRunner and checks the JSON or error object that comes back.
 * Bad settings are tested without a server; the other tests need a live one and skip when
 * parse_server_url yields nothing. In the fixture, SetUp stores the secrets first, then by_fields
 * connects from separate config fields and by_dsn from the stored connection string, so both
 * routes get covered. Tables created here stay on the server, so the tests that use them must cope
 * with an earlier run.
 */
#include <gtest/gtest.h>

#include <thread>

#include "sql/test_support.h"

namespace zelkor::sql {
namespace {

using testing_support::parse_server_url;
using testing_support::QueryRunner;
using testing_support::ServerUrl;

// The inputs sit just outside what is valid: 65536 is one above the highest port, and %zz is not a
// percent escape.
TEST(MysqlSettings, ErrorsBeforeAnyConnection) {
  QueryRunner runner;
  struct Case {
    Json config;
    // Null means the case is judged on its config alone: no dsn is stored and no secret key is
    // passed.
    const char* dsn;
    const char* message;
  } cases[] = {
      {Json::object(), nullptr,
       "This SQL connection declares no host. Set the connection's host, or store a dsn secret."},
      {{{"host", "127.0.0.1"}, {"port", "65536"}},
       nullptr,
       "This SQL connection declares the port \"65536\", which is not a port number."},
      {{{"host", "127.0.0.1"}, {"sslMode", "allow-all"}},
       nullptr,
       "This SQL connection declares the sslMode \"allow-all\": expected disable, prefer, require, verify-ca or "
       "verify-full."},
      {Json::object(), "postgres://u@h/db", "The stored connection string is not a valid MySQL DSN."},
      {Json::object(), "mysql://u@/db", "The stored connection string is not a valid MySQL DSN."},
      {Json::object(), "mysql://u@h:99999/db", "The stored connection string is not a valid MySQL DSN."},
      {Json::object(), "mysql://u%zz@h/db", "The stored connection string is not a valid MySQL DSN."},
      {Json::object(), "mysql://h/db?ssl-mode=sometimes", "The stored connection string is not a valid MySQL DSN."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Built anew for each case because the runner, with any dsn already stored, is shared by the
    // whole loop.
    std::vector<std::string> keys;
    if (c.dsn) {
      runner.secret("dsn", c.dsn);
      keys.push_back("dsn");
    }
    auto result = runner.run({{"driver", "mysql"}, {"statement", "select 1"}, {"config", c.config}}, keys);
    ASSERT_FALSE(result.has_value());
    // Compares the whole error object, so an additional field fails the test as well as a changed
    // message.
    EXPECT_EQ(result.error(), (Json{{"kind", "config"}, {"message", c.message}}));
  }
}

// GoogleTest builds a new fixture object for each test, so a secret or connection name changed in
// one test does not reach the next.
class FunctionalMysql : public ::testing::Test {
 protected:
  void SetUp() override {
    auto parsed = parse_server_url("ZELKOR_TEST_MYSQL_DSN");
    // The skip returns from SetUp before parsed is dereferenced, and GoogleTest then leaves out
    // the test body.
    if (!parsed) GTEST_SKIP() << "ZELKOR_TEST_MYSQL_DSN is not set (source scripts/services/databases.sh)";
    server = *parsed;
    runner.secret("dsn", server.url);
    runner.secret("password", server.password);
    runner.secret("user", server.user);
  }
  // Entries in extra replace the server's own settings, so {"port", "1"} overrides server.port.
  // The request keeps its other members, such as params, but its driver, statement and config are
  // overwritten.
  CommandResult by_fields(const std::string& statement, Json extra = Json::object(), Json request = Json::object()) {
    Json config = {{"host", server.host}, {"port", server.port}, {"database", server.database}};
    for (auto& [k, v] : extra.items()) config[k] = v;
    request["driver"] = "mysql";
    request["statement"] = statement;
    request["config"] = config;
    return runner.run(request, {"user", "password"});
  }
  CommandResult by_dsn(const std::string& statement, Json request = Json::object()) {
    // The spaces and mixed case are deliberate: each by_dsn call also requires the driver name to
    // be accepted in this form.
    request["driver"] = " MySQL ";
    request["statement"] = statement;
    return runner.run(request, {"dsn", "password"});
  }
  // Uses EXPECT because ASSERT macros only work in functions returning void. After a failure the
  // caller carries on with a null Json. The error is read only when the check fails, as GoogleTest
  // evaluates the streamed message only then.
  static Json ok(const CommandResult& result) {
    EXPECT_TRUE(result.has_value()) << result.error().dump();
    return result.has_value() ? *result : Json();
  }
  ServerUrl server;
  QueryRunner runner;
};

TEST_F(FunctionalMysql, ConvertsColumnTypesToJson) {
  // The table is not dropped at the end, so one left by an earlier run has to go first.
  ASSERT_TRUE(by_fields("drop table if exists zelkor_types").has_value());
  ASSERT_TRUE(by_fields("create table zelkor_types (i bigint, u bigint unsigned, t tinyint, s smallint, m int, "
                        "f float, d double, dec1 decimal(10,2), v varchar(20), c char(3), tx text, bl blob, "
                        "vb varbinary(8), dt datetime(6), ts timestamp(3) null, da date, ti time, y year, "
                        "j json, e enum('a','b'), b bit(8))")
                  .has_value());
  // 18446744073709551615 is 2^64 - 1, which does not fit a signed 64-bit integer and shows whether
  // the unsigned column keeps its range.
  ASSERT_TRUE(by_fields("insert into zelkor_types values (-5, 18446744073709551615, 1, 2, 3, 0.1, 1.5, 12.50, 'héllo', "
                        "'ab', 'long text', x'010203', x'ff00', '2024-03-01 09:30:00', '2024-03-01 09:30:00.250', "
                        "'2024-03-01', '09:30:00', 2024, '{\"b\":[1],\"a\":null}', 'b', b'00000101')")
                  .has_value());
  auto result = ok(by_fields("select * from zelkor_types"));
  // Float 0.1 widens to the double 0.10000000149011612, while the decimal stays text to keep its
  // scale, "12.50". Binary columns become base64: bytes 01 02 03 give "AQID" and ff 00 give
  // "/wA=". The bit value 00000101 becomes 5. A zero fraction is dropped from dt, but ts keeps its
  // .250.
  EXPECT_EQ(result["rows"][0], testing_support::row_json(R"({"i":-5,"u":18446744073709551615,"t":1,"s":2,"m":3,
      "f":0.10000000149011612,"d":1.5,"dec1":"12.50","v":"héllo","c":"ab","tx":"long text","bl":"AQID","vb":"/wA=",
      "dt":"2024-03-01T09:30:00","ts":"2024-03-01T09:30:00.250+00:00","da":"2024-03-01","ti":"09:30:00","y":2024,
      "j":{"a":null,"b":[1]},"e":"b","b":5})"));
  Json types = Json::object();
  for (const auto& column : result["columns"]) types[column["name"].get<std::string>()] = column["type"];
  // MySQL's protocol reports TEXT and BLOB under one type code, and likewise VARCHAR and
  // VARBINARY, so the code alone cannot produce these names.
  EXPECT_EQ(types, Json::parse(R"({"i":"BIGINT","u":"BIGINT UNSIGNED","t":"TINYINT","s":"SMALLINT","m":"INT",
      "f":"FLOAT","d":"DOUBLE","dec1":"DECIMAL","v":"VARCHAR","c":"CHAR","tx":"TEXT","bl":"BLOB","vb":"VARBINARY",
      "dt":"DATETIME","ts":"TIMESTAMP","da":"DATE","ti":"TIME","y":"YEAR","j":"JSON","e":"ENUM","b":"BIT"})"));
  auto nulls =
      ok(by_fields("select null as n, cast(null as signed) as i, '838:59:59' + interval 0 second as x, "
                   "cast('-01:00:00' as time) as neg"));
  EXPECT_EQ(nulls["rows"][0]["n"], nullptr);
  // A MySQL TIME is a duration as well as a clock time, so the sign must survive.
  EXPECT_EQ(nulls["rows"][0]["neg"], "-01:00:00");
  auto big = ok(by_fields("select repeat('x', 100000) as v"));
  EXPECT_EQ(big["rows"][0]["v"].get<std::string>().size(), 100000u);
}

TEST_F(FunctionalMysql, BindsParameters) {
  Json request{{"params", {{"i", 5}, {"s", "x"}, {"f", 1.25}, {"b", true}, {"n", nullptr}}}};
  // :i appears twice but is given once, so both uses must receive 5: z is 5 + 1 = 6 and again is
  // 5.
  auto result =
      ok(by_fields("select :i + 1 as z, concat(:s, 'y') as a, :f * 2 as f, :b as b, :n is null as n, "
                   "cast(:i as signed) as again",
                   Json::object(), request));
  EXPECT_EQ(result["rows"][0]["z"], 6);
  EXPECT_EQ(result["rows"][0]["a"], "xy");
  EXPECT_EQ(result["rows"][0]["f"], 2.5);
  // MySQL has no separate boolean type, so a bound true comes back as the number 1.
  EXPECT_EQ(result["rows"][0]["b"], 1);
  EXPECT_EQ(result["rows"][0]["n"], 1);
  EXPECT_EQ(result["rows"][0]["again"], 5);
  // A ? is MySQL's own bind marker. One written by hand has no value to go with it, so the call
  // must fail and point to the :name form.
  auto typed = by_fields("select ? as v");
  ASSERT_FALSE(typed.has_value());
  EXPECT_EQ(typed.error()["message"],
            "The statement holds a ? placeholder that no parameter fills. Write parameters as :name.");
}

TEST_F(FunctionalMysql, LimitsAndEarlyStop) {
  // The seq_1_to_N tables come from MariaDB's Sequence engine, so the test server must provide it.
  auto rows = ok(by_dsn("select seq from seq_1_to_3", {{"maxRows", 2}}));
  EXPECT_EQ(rows["rowCount"], 2);
  EXPECT_EQ(rows["truncated"], true);
  // Exactly as many rows as the limit is not a cut: truncated must mean that a further row
  // existed.
  auto exact = ok(by_dsn("select seq from seq_1_to_2", {{"maxRows", 2}}));
  EXPECT_EQ(exact["truncated"], false);
  // The first row alone exceeds 1024 bytes, with 5000 characters in v and 3000 bytes in b, so the
  // limit has to cut inside a row.
  auto bytes = ok(by_dsn("select 1 as n, repeat('x', 5000) as v, unhex(repeat('ab', 3000)) as b from seq_1_to_3",
                         {{"maxResultBytes", 1024}}));
  testing_support::expect_first_row_cut(bytes, 1024, std::string(5000, 'x'));
  auto start = std::chrono::steady_clock::now();
  // Reading all 100 million rows would break the five-second bound below; the driver has to
  // abandon the result after ten.
  auto big = ok(by_dsn("select seq from seq_1_to_100000000", {{"maxRows", 10}}));
  EXPECT_EQ(big["rowCount"], 10);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // Without rows the columns array is empty too, even though the select list has one column.
  auto empty = ok(by_dsn("select 1 from dual where false"));
  EXPECT_EQ(empty["columns"], Json::array());
}

TEST_F(FunctionalMysql, TimeoutKillsTheQueryOnTheServer) {
  auto start = std::chrono::steady_clock::now();
  // The text literal marks this statement so that the probe below can find it in the process list.
  auto result = by_dsn("select sleep(30) as s, 'zelkor-mysql-sleep' as m", {{"statementTimeoutMs", 1500}});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), Json::parse(R"({"kind":"timeout","message":"The statement did not complete within the )"
                                        R"(effective statementTimeoutMs of 1500 ms and was aborted."})"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // Starts at -1 so that the loop is entered and the final check cannot pass without a probe.
  long running = -1;
  for (int attempt = 0; attempt < 30 && running != 0; ++attempt) {
    // The probe's own text contains the marker, so it excludes statements that mention
    // processlist; otherwise it would count itself and never reach 0. Up to 30 tries, 100 ms
    // apart, give the server time to end the query.
    auto probe =
        ok(by_dsn("select count(*) as n from information_schema.processlist "
                  "where info like '%zelkor-mysql-sleep%' and info not like '%processlist%'"));
    running = probe["rows"][0]["n"].get<long>();
    if (running) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(running, 0);
}

TEST_F(FunctionalMysql, SslModes) {
  // Ssl_cipher is empty on an unencrypted session, so it shows what was really negotiated rather
  // than what was asked for.
  auto query =
      "select variable_value as cipher from information_schema.session_status where variable_name = 'Ssl_cipher'";
  for (const char* mode : {"require", "preferred", "PREFER"}) {
    SCOPED_TRACE(mode);
    auto tls = ok(by_fields(query, {{"sslMode", mode}}));
    EXPECT_NE(tls["rows"][0]["cipher"], "");
  }
  auto plain = ok(by_fields(query, {{"sslMode", "disable"}}));
  EXPECT_EQ(plain["rows"][0]["cipher"], "");
  // No CA is configured here, so these modes must reject the server's certificate, which the test
  // expects not to be trusted by default.
  for (const char* mode : {"verify-identity", "VERIFY_FULL", "verify_ca"}) {
    SCOPED_TRACE(mode);
    auto untrusted = by_fields(query, {{"sslMode", mode}});
    ASSERT_FALSE(untrusted.has_value());
    EXPECT_EQ(untrusted.error()["kind"], "tls") << untrusted.error().dump();
  }
  auto ca = testing_support::env_or_empty("ZELKOR_TEST_DB_CA");
  if (!ca.empty()) {
    // Replaces the dsn that SetUp stored. The options are appended after a "?", so server.url must
    // not carry a query string already.
    runner.secret("dsn", server.url + "?ssl-mode=VERIFY_IDENTITY&ssl-ca=" + ca);
    auto trusted = ok(by_dsn(query));
    EXPECT_NE(trusted["rows"][0]["cipher"], "");
  }
}

// A second server without TLS: a mode that requires TLS refuses it instead of talking in plain text.
TEST(FunctionalMysqlPlain, ModesThatRequireTlsRefuseAServerWithoutIt) {
  auto server = parse_server_url("ZELKOR_TEST_MYSQL_PLAIN_DSN");
  if (!server) GTEST_SKIP() << "ZELKOR_TEST_MYSQL_PLAIN_DSN is not set (source scripts/services/databases.sh)";
  QueryRunner runner;
  runner.secret("user", server->user);
  runner.secret("password", server->password);
  struct Case {
    const char* mode;
    // True for disable and also for prefer, which falls back to plain text when the server offers
    // no TLS.
    bool connects;
  } cases[] = {{"disable", true},   {"prefer", true},     {"require", false},
               {"REQUIRED", false}, {"verify-ca", false}, {"verify-full", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    Json config = {{"host", server->host}, {"port", server->port}, {"database", server->database}, {"sslMode", c.mode}};
    auto result =
        runner.run({{"driver", "mysql"}, {"statement", "select 1 as one"}, {"config", config}}, {"user", "password"});
    if (c.connects) {
      ASSERT_TRUE(result.has_value()) << result.error().dump();
      EXPECT_EQ((*result)["rows"][0]["one"], 1);
      continue;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error()["kind"], "tls") << result.error().dump();
    EXPECT_TRUE(result.error()["message"].get<std::string>().starts_with("Could not connect to the database (tls): "))
        << result.error().dump();
  }
}

TEST_F(FunctionalMysql, ConnectionErrorsAndRedaction) {
  runner.connection = "conn-wrong";
  runner.secret("user", server.user);
  runner.secret("password", "wrong-password-123");
  auto wrong = by_fields("select 1");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error()["kind"], "connect");
  auto message = wrong.error()["message"].get<std::string>();
  EXPECT_TRUE(message.starts_with("Could not connect to the database (connect): Access denied")) << message;
  EXPECT_EQ(message.find("wrong-password-123"), std::string::npos);
  auto refused = by_fields("select 1", {{"port", "1"}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error()["kind"], "connect");

  // The dsn is not stored again after the switch back, so the calls below rely on the one from
  // SetUp.
  runner.connection = "conn-test";
  // The server echoes the bound password inside a longer string; only the secret part may be
  // replaced, so the angle brackets stay.
  auto secret_row =
      ok(by_dsn("select concat('<', :p, '>') as v, 'short77' as s", {{"params", {{"p", server.password}}}}));
  EXPECT_EQ(secret_row["rows"][0]["v"], "<[redacted]>");
  // Using the password as a table name invites the server to quote it in its error, which must
  // then be redacted too.
  auto error = by_dsn("select * from `" + server.password + "`");
  ASSERT_FALSE(error.has_value());
  EXPECT_EQ(error.error()["kind"], "unknown");
  EXPECT_EQ(error.error()["message"].get<std::string>().find(server.password), std::string::npos);
}

TEST_F(FunctionalMysql, ReadOnlyConnectionRunsInReadOnlySession) {
  ASSERT_TRUE(by_dsn("create table if not exists zelkor_ro (a int)").has_value());
  auto refused = by_dsn("insert into zelkor_ro values (1)", {{"allowWrites", false}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error()["message"].get<std::string>().find("READ ONLY"), std::string::npos)
      << refused.error().dump();
  // Zero rows proves that the refused insert left nothing behind. It also depends on the table
  // being empty at the start.
  auto read = ok(by_dsn("select count(*) as n from zelkor_ro", {{"allowWrites", false}}));
  EXPECT_EQ(read["rows"][0]["n"], 0);
  auto write = ok(by_dsn("insert into zelkor_ro values (1)", {{"allowWrites", true}}));
  // rowCount counts returned rows, not affected ones, so a successful insert reports 0.
  EXPECT_EQ(write["rowCount"], 0);
  // The table outlives the test, and a row left in it would make the count of 0 above fail on the
  // next run.
  ASSERT_TRUE(by_dsn("delete from zelkor_ro").has_value());
}

}  // namespace
}  // namespace zelkor::sql
