#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "lib/text.h"
#include "sql/mssql.h"
#include "sql/test_support.h"

namespace zelkor::sql {
namespace {

TEST(MssqlTypes, TdsTypeNames) {
  EXPECT_EQ(tds_type_name(0xE7), "NVarchar");
  EXPECT_EQ(tds_type_name(0x2A), "Datetime2");
  EXPECT_EQ(tds_type_name(0x26), "Intn");
}

TEST(MssqlQuery, RefusedAndSilentServers) {
  testing_support::QueryRunner runner;
  runner.secret("password", "pw-123456789");
  auto query = [&](int port, int timeout) {
    return runner.run({{"driver", "mssql"},
                       {"statement", "select :a as a"},
                       {"params", {{"a", 1}}},
                       {"statementTimeoutMs", timeout},
                       {"config", {{"host", "127.0.0.1"}, {"port", std::to_string(port)}, {"user", "sa"}}}},
                      {"password"});
  };
  auto refused = query(1, 5000);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error()["kind"], "connect") << refused.error().dump();
  EXPECT_TRUE(refused.error()["message"].get<std::string>().starts_with("Could not connect to SQL Server (connect): "));

  // A listener that accepts and never answers: the host time-out ends the call.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  auto start = std::chrono::steady_clock::now();
  auto silent = query(ntohs(addr.sin_port), 1000);
  ::close(fd);
  ASSERT_FALSE(silent.has_value());
  EXPECT_EQ(silent.error()["kind"], "timeout");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));

  // The client configuration (which names the CA file) lies in a folder no other user can enter.
  const char* conf = std::getenv("FREETDSCONF");
  ASSERT_NE(conf, nullptr);
  std::filesystem::path conf_path(conf);
  EXPECT_TRUE(std::filesystem::is_regular_file(conf_path));
  struct stat folder {};
  ASSERT_EQ(::stat(conf_path.parent_path().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700);
  EXPECT_EQ(folder.st_uid, ::getuid());
}

class FunctionalMssql : public ::testing::Test {
 protected:
  void SetUp() override {
    dsn = testing_support::env_or_empty("ZELKOR_TEST_MSSQL_DSN");
    if (dsn.empty()) GTEST_SKIP() << "ZELKOR_TEST_MSSQL_DSN is not set: no SQL Server to test against";
    runner.secret("dsn", dsn);
  }
  std::string dsn;
  testing_support::QueryRunner runner;
};

TEST_F(FunctionalMssql, RunsParameterisedStatements) {
  auto result = runner.run({{"driver", "mssql"},
                            {"statement",
                             "select :i as i, :s as s, cast('2024-03-01T09:30:00' as datetime2) as d, "
                             "newid() as g"},
                            {"params", {{"i", 5}, {"s", "x"}}},
                            {"config", {{"trustServerCertificate", "true"}}}},
                           {"dsn"});
  ASSERT_TRUE(result.has_value()) << result.error().dump();
  EXPECT_EQ((*result)["rows"][0]["i"], 5);
  EXPECT_EQ((*result)["rows"][0]["s"], "x");
  EXPECT_EQ((*result)["rows"][0]["d"], "2024-03-01T09:30:00");
  auto guid = (*result)["rows"][0]["g"].get<std::string>();
  EXPECT_EQ(guid, text::ascii_lower(guid));
}

}  // namespace
}  // namespace zelkor::sql
