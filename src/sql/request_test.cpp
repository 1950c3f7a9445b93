#include "sql/request.h"

#include <gtest/gtest.h>

#include "lib/testing/fakes.h"

namespace zelkor::sql {
namespace {

TEST(SqlRequest, DriverWords) {
  EXPECT_EQ(parse_driver(" MySQL ").value(), Driver::MySql);
  EXPECT_EQ(parse_driver("postgres").value(), Driver::Postgres);
  EXPECT_EQ(parse_driver("SQLITE").value(), Driver::Sqlite);
  EXPECT_EQ(parse_driver("mssql").value(), Driver::MsSql);
  auto bad = parse_driver(" PostgreSQL ");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, DataErrorKind::Config);
  EXPECT_EQ(bad.error().message,
            "The Zelkor Agent Studio desktop host cannot execute the SQL driver \"postgresql\": expected one of "
            "postgres, mysql, mssql, sqlite.");
}

TEST(SqlRequest, EffectiveLimitsTable) {
  struct Case {
    const char* request;
    std::uint64_t rows, bytes, timeout;
  } cases[] = {
      {R"({})", 10000, 4194304, 30000},
      {R"({"maxRows":50,"limits":{"maxRows":10}})", 50, 4194304, 30000},
      {R"({"maxRows":0,"limits":{"maxRows":10}})", 10, 4194304, 30000},
      {R"({"maxRows":0,"limits":{"maxRows":0}})", 10000, 4194304, 30000},
      {R"({"maxRows":2000000,"limits":{"maxRows":-3}})", 10000, 4194304, 30000},
      {R"({"maxRows":1000000})", 1000000, 4194304, 30000},
      {R"({"statementTimeoutMs":999})", 10000, 4194304, 30000},
      {R"({"statementTimeoutMs":300001})", 10000, 4194304, 30000},
      {R"({"statementTimeoutMs":1000})", 10000, 4194304, 1000},
      {R"({"limits":{"statementTimeoutMs":300000}})", 10000, 4194304, 300000},
      {R"({"maxResultBytes":1023,"limits":{"maxResultBytes":1024}})", 10000, 1024, 30000},
      {R"({"maxResultBytes":33554433})", 10000, 4194304, 30000},
      {R"({"maxResultBytes":33554432,"limits":null})", 10000, 33554432, 30000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto json = Json::parse(c.request);
    json["driver"] = "sqlite";
    json["statement"] = "select 1";
    auto request = read_sql_request(json);
    ASSERT_TRUE(request.has_value()) << request.error();
    auto limits = effective_limits(*request);
    EXPECT_EQ(limits.max_rows, c.rows);
    EXPECT_EQ(limits.max_result_bytes, c.bytes);
    EXPECT_EQ(limits.statement_timeout_ms, c.timeout);
  }
}

TEST(SqlRequest, RefusesMalformedRequests) {
  const char* bad[] = {
      R"({"statement":"x"})",
      R"({"driver":"sqlite"})",
      R"({"driver":"sqlite","statement":"x","maxRows":1.5})",
      R"({"driver":"sqlite","statement":"x","limits":{"statementTimeoutMs":2.5}})",
      R"({"driver":"sqlite","statement":"x","maxRows":9223372036854775808})",
      R"({"driver":"sqlite","statement":"x","config":{"port":5432}})",
      R"({"driver":"sqlite","statement":"x","params":[1]})",
      R"({"driver":"sqlite","statement":"x","allowWrites":"no"})",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(read_sql_request(Json::parse(text)).has_value());
  }
  auto ok = read_sql_request(Json::parse(
      R"({"driver":"sqlite","statement":"x","unknown":1,"params":null,"config":{"a":"b"},"allowWrites":false})"));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->config.at("a"), "b");
  EXPECT_EQ(ok->allow_writes, false);
}

TEST(SqlSettings, Lookups) {
  StringMap config{{"host", "  db.local  "}, {"blank", "   "}, {"user", "cfg-user"}, {"username", "cfg-name"}};
  EXPECT_EQ(config_entry(config, "host").value(), "db.local");
  EXPECT_FALSE(config_entry(config, "blank").has_value());
  EXPECT_FALSE(config_entry(config, "Host").has_value());

  EXPECT_EQ(first_present({{"dsn", ""}, {"connectionString", " cs "}, {"url", "u"}}, {"dsn", "connectionString", "url"})
                .value(),
            " cs ");
  EXPECT_EQ(login_user(config, {{"user", ""}, {"username", "secret-name"}}).value(), "secret-name");
  EXPECT_EQ(login_user(config, {{"user", ""}}).value(), "cfg-user");
  EXPECT_EQ(login_user({{"username", "only"}}, {}).value(), "only");
  EXPECT_FALSE(login_user({}, {}).has_value());
}

TEST(SqlSettings, PortTable) {
  struct Case {
    const char* value;
    int expected;  // -1: refused
  } cases[] = {{" 6543 ", 6543}, {"+5432", 5432}, {"65535", 65535}, {"0", 0},       {"65536", -1},
               {"-1", -1},       {"54a", -1},     {"+", -1},        {"1234567", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto port = port_or({{"port", c.value}}, 5432);
    if (c.expected < 0) {
      ASSERT_FALSE(port.has_value());
      EXPECT_EQ(port.error().message,
                "This SQL connection declares the port \"" + trim(c.value) + "\", which is not a port number.");
    } else {
      EXPECT_EQ(port.value(), c.expected);
    }
  }
  EXPECT_EQ(port_or({}, 3306).value(), 3306);
}

TEST(SqlSettings, SslModeWords) {
  EXPECT_EQ(postgres_ssl_mode("VERIFY_FULL").value(), "verify-full");
  EXPECT_EQ(postgres_ssl_mode(" off ").value(), "disable");
  EXPECT_EQ(postgres_ssl_mode("required").value(), "require");
  EXPECT_EQ(mysql_ssl_mode("VERIFY_FULL").value(), "VERIFY_IDENTITY");
  EXPECT_EQ(mysql_ssl_mode("verify-identity").value(), "VERIFY_IDENTITY");
  EXPECT_EQ(mysql_ssl_mode("preferred").value(), "PREFERRED");
  EXPECT_EQ(mysql_ssl_mode("verify_ca").value(), "VERIFY_CA");
  EXPECT_EQ(postgres_ssl_mode("Verify-Identity").error().message,
            "This SQL connection declares the sslMode \"verify-identity\": expected disable, allow, prefer, require, "
            "verify-ca or verify-full.");
  EXPECT_EQ(postgres_ssl_mode("preferred").error().kind, DataErrorKind::Config);
  EXPECT_EQ(mysql_ssl_mode("bogus").error().message,
            "This SQL connection declares the sslMode \"bogus\": expected disable, prefer, require, verify-ca or "
            "verify-full.");
}

TEST(SqlSettings, SqlitePath) {
  EXPECT_EQ(sqlite_path({{"file", " /tmp/a.db "}, {"path", "/b"}}).value(), "/tmp/a.db");
  EXPECT_EQ(sqlite_path({{"file", " "}, {"path", "/b"}}).value(), "/b");
  EXPECT_EQ(sqlite_path({{"database", "/c"}}).value(), "/c");
  EXPECT_EQ(sqlite_path({}).error().message,
            "This SQLite connection declares no database file. Set the connection's file path.");
}

TEST(SqlSecrets, ResolveSecrets) {
  testing::MapSecretReader reader;
  reader.set("conn:conn-x:apiKey", "value-1");
  EXPECT_TRUE(resolve_secrets(reader, std::nullopt, {}).value().empty());
  auto trimmed = resolve_secrets(reader, "conn-x", {" apiKey ", "", "apiKey"});
  ASSERT_TRUE(trimmed.has_value());
  EXPECT_EQ(trimmed->size(), 1u);
  EXPECT_EQ(trimmed->at("apiKey"), "value-1");

  auto missing = resolve_secrets(reader, "conn-x", {"password"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "Connection \"conn-x\" is missing the secret \"password\".");

  for (std::string id :
       std::vector<std::string>{"conn-", "conn-a.b", "conn-\xC3\xA9", "conn-" + std::string(65, 'a')}) {
    auto bad = resolve_secrets(reader, id, {"apiKey"});
    ASSERT_FALSE(bad.has_value()) << id;
    EXPECT_EQ(bad.error().message,
              "Invalid connection id \"" + id + "\": expected conn- followed by 1 to 64 of A-Z a-z 0-9 _ -.");
  }
  reader.set("conn:conn-A_9-z:k", "v");
  EXPECT_TRUE(resolve_secrets(reader, "conn-A_9-z", {"k"}).has_value());

  reader.fail_with("Could not read the OS keychain: locked");
  auto broken = resolve_secrets(reader, "conn-x", {"apiKey"});
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().kind, DataErrorKind::Config);
  EXPECT_EQ(broken.error().message, "Could not read the OS keychain: locked");
}

TEST(SqlSecrets, ScrubValueLeavesKeysAndNonStrings) {
  std::vector<std::string> secrets{"s3cretPW", "short7x"};
  auto value = Json::parse(R"({"s3cretPW":{"a":["x s3cretPW y", 5, true, null, "short7x"]}})");
  auto scrubbed = scrub_value(value, secrets);
  EXPECT_EQ(scrubbed, Json::parse(R"({"s3cretPW":{"a":["x [redacted] y", 5, true, null, "short7x"]}})"));
}

TEST(SqlErrors, ClassifyTable) {
  struct Case {
    const char* message;
    const char* causes;
    Phase phase;
    DataErrorKind kind;
  } cases[] = {
      {"connection timed out", "", Phase::Connecting, DataErrorKind::Timeout},
      {"boom", "read timeout", Phase::Statement, DataErrorKind::Timeout},
      {"could not translate host name \"x\": Name or service not known", "", Phase::Connecting, DataErrorKind::Dns},
      {"failed to lookup address", "", Phase::Connecting, DataErrorKind::Dns},
      {"SSL error: certificate verify failed", "", Phase::Connecting, DataErrorKind::Tls},
      {"Connection refused", "", Phase::Connecting, DataErrorKind::Connect},
      {"canceling statement due to user request", "", Phase::Statement, DataErrorKind::Aborted},
      {"syntax error at or near \"x\"", "", Phase::Statement, DataErrorKind::Unknown},
      {"SSL SYSCALL error", "", Phase::Statement, DataErrorKind::Unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto error = classify_error(c.message, c.causes, c.phase, "run the statement");
    EXPECT_EQ(error.kind, c.kind);
    EXPECT_EQ(error.message, std::string("Could not run the statement (") + std::string(data_error_kind_name(c.kind)) +
                                 "): " + c.message);
  }
}

TEST(SqlErrors, Base64) {
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("\x01\x02\x03"), "AQID");
  EXPECT_EQ(base64_encode("ab"), "YWI=");
  EXPECT_EQ(base64_encode("a"), "YQ==");
  EXPECT_EQ(base64_encode(std::string("\xff\x00", 2)), "/wA=");
}

}  // namespace
}  // namespace zelkor::sql
