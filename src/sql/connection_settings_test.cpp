#include "sql/connection_settings.h"

#include <gtest/gtest.h>

#include "lib/text.h"

namespace zelkor::sql {
namespace {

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
      EXPECT_EQ(port.error().message, "This SQL connection declares the port \"" +
                                          std::string(text::trim_ascii(c.value)) + "\", which is not a port number.");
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

TEST(MssqlSettings, ParsesAdoConnectionStrings) {
  auto full = parse_ado_connection_string(
      "Server=tcp:db.example,1444;Initial Catalog=sales;User ID=app;Password={p;w=d};TrustServerCertificate=True;");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->host, "db.example");
  EXPECT_EQ(full->port, 1444);
  EXPECT_EQ(full->database, "sales");
  EXPECT_EQ(full->user, "app");
  EXPECT_EQ(full->password, "p;w=d");
  EXPECT_TRUE(full->trust_server_certificate);
  auto instance = parse_ado_connection_string("Data Source=host\\SQLEXPRESS;UID=u;PWD=x");
  ASSERT_TRUE(instance.has_value());
  EXPECT_EQ(instance->host, "host");
  EXPECT_EQ(instance->instance, "SQLEXPRESS");
  EXPECT_EQ(instance->port, 1433);
  for (const char* bad : {"Database=x", "Server=h;garbage", "Server=h,99999", "Server=h;Password={open"}) {
    EXPECT_FALSE(parse_ado_connection_string(bad).has_value()) << bad;
  }
}

TEST(MssqlSettings, OptionErrorsAndTrust) {
  struct Case {
    StringMap config;
    StringMap secrets;
    const char* message;
  } cases[] = {
      {{}, {}, "This SQL connection declares no host. Set the connection's host, or store a dsn secret."},
      {{{"host", "h"}, {"port", "-1"}},
       {},
       "This SQL connection declares the port \"-1\", which is not a port number."},
      {{{"host", "h"}},
       {{"user", ""}},
       "This SQL Server connection declares no login name. Set the connection's user, or store a dsn secret."},
      {{}, {{"dsn", "Database=x"}}, "The stored connection string is not a valid SQL Server connection string."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto target = mssql_target(c.config, c.secrets);
    ASSERT_FALSE(target.has_value());
    EXPECT_EQ(target.error().kind, DataErrorKind::Config);
    EXPECT_EQ(target.error().message, c.message);
  }
  for (auto [word, trusted] :
       std::vector<std::pair<const char*, bool>>{{"TRUE", true}, {"true", true}, {"yes", false}, {"1", false}}) {
    auto target = mssql_target({{"host", "h"}, {"user", "u"}, {"trustServerCertificate", word}}, {});
    ASSERT_TRUE(target.has_value());
    EXPECT_EQ(target->trust_server_certificate, trusted) << word;
  }
  // With a connection string the fields are not read, but trustServerCertificate in the settings still applies.
  auto dsn = mssql_target({{"host", "ignored"}, {"port", "bad"}, {"trustServerCertificate", "true"}},
                          {{"dsn", "Server=real;User Id=u"}});
  ASSERT_TRUE(dsn.has_value());
  EXPECT_EQ(dsn->host, "real");
  EXPECT_TRUE(dsn->trust_server_certificate);
}

}  // namespace
}  // namespace zelkor::sql
