/*
 * Exercises the SQL Server driver at three levels: helper functions called directly, whole queries
 * sent to local ports that refuse or stay silent, and one round trip to a real server. The login
 * walk runs against a scripted login function, so it needs no network. Two tests also read the
 * client configuration named by FREETDSCONF, and do so after their queries because they inspect
 * what those runs leave behind. The real-server test is skipped unless its DSN is set in the
 * environment.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/testing/loopback_sockets.h"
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
  // Nothing is expected to listen on loopback port 1, so the failure comes at once and must be
  // reported as "connect", not as the 5000 ms time-out.
  auto refused = query(1, 5000);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error()["kind"], "connect") << refused.error().dump();
  EXPECT_TRUE(refused.error()["message"].get<std::string>().starts_with("Could not connect to SQL Server (connect): "));

  // A listener that accepts and never answers: the host time-out ends the call.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so the kernel picks a free one at bind; getsockname reads it back below.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The kernel completes handshakes for queued connections by itself. The client therefore
  // connects although accept is never called, then waits for a reply.
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  auto start = std::chrono::steady_clock::now();
  auto silent = query(ntohs(addr.sin_port), 1000);
  ::close(fd);
  // The socket is closed before this check because a failing ASSERT leaves the test at once.
  ASSERT_FALSE(silent.has_value());
  EXPECT_EQ(silent.error()["kind"], "timeout");
  // The limit was 1000 ms; the bound of 4 seconds leaves room for a slow machine but still fails
  // if the limit is ignored.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));

  // The client configuration (which names the CA file) lies in a folder no other user can enter.
  const char* conf = std::getenv("FREETDSCONF");
  // Must stop here on null, since a path cannot be built from a null pointer.
  ASSERT_NE(conf, nullptr);
  std::filesystem::path conf_path(conf);
  EXPECT_TRUE(std::filesystem::is_regular_file(conf_path));
  struct stat folder {};
  ASSERT_EQ(::stat(conf_path.parent_path().c_str(), &folder), 0);
  // The mask drops the file-type bits of st_mode and leaves the permissions. 0700 gives rights to
  // the owner alone, so the owner is checked too.
  EXPECT_EQ(folder.st_mode & 0777, 0700);
  EXPECT_EQ(folder.st_uid, ::getuid());
}

TEST(MssqlLogin, HostsAreTheNameWhereTheCertificateIsCheckedElseEachAddress) {
  const std::vector<std::string> addresses{"192.0.2.10", "2001:db8::10"};
  MssqlTarget checked;
  checked.host = "db.example.com";
  // A certificate is matched against a host name, so the resolved addresses must not replace it
  // here.
  EXPECT_EQ(login_hosts(checked, addresses), std::vector<std::string>{"db.example.com"});
  MssqlTarget trusted = checked;
  trusted.trust_server_certificate = true;
  EXPECT_EQ(login_hosts(trusted, addresses), addresses);
}

// A stand-in session: the walk only hands it back.
class NoSession : public SqlSession {
 public:
  StepResult open_session(const RunContext&) override { return {}; }
  StepResult run_statement(const Prepared&, const RunContext&) override { return {}; }
  StepResult collect_rows(RowCollector&, const RunContext&) override { return {}; }
};

// Each case scripts one outcome per host and the number of attempts expected. A refusal at host 0
// gives 1 attempt although host 1 would have logged in, while two unreachable hosts followed by a
// login give 3.
TEST(MssqlLogin, TriesEachHostUntilOneLogsInOrAServerRefuses) {
  enum class Outcome { LogsIn, Unreachable, Refused };
  struct Case {
    std::string label;
    std::vector<Outcome> outcomes;  // one per host, in order
    std::size_t attempts;
    // When every host fails, the last failure is the one returned: two unreachable hosts yield the
    // message for host 1.
    std::string result;  // "ok", or the message of the failure returned
  };
  const std::vector<Case> cases{
      {"first logs in", {Outcome::LogsIn, Outcome::LogsIn}, 1, "ok"},
      {"unreachable first, then logs in", {Outcome::Unreachable, Outcome::Unreachable, Outcome::LogsIn}, 3, "ok"},
      {"a refusal ends the walk", {Outcome::Refused, Outcome::LogsIn}, 1, "refused at host 0"},
      {"every host unreachable", {Outcome::Unreachable, Outcome::Unreachable}, 2, "unreachable at host 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> hosts;
    for (std::size_t i = 0; i < c.outcomes.size(); ++i) hosts.push_back("host " + std::to_string(i));
    std::vector<std::string> tried;
    auto fake = [&](const std::string& host) -> LoginAttempt {
      // Read before the push, so the first call gets index 0 and picks the first outcome.
      const auto index = tried.size();
      tried.push_back(host);
      switch (c.outcomes[index]) {
        case Outcome::LogsIn: return std::make_unique<NoSession>();
        case Outcome::Unreachable:
          return std::unexpected(LoginFailure{{DataErrorKind::Connect, "unreachable at " + host}});
        case Outcome::Refused:
          // The flag marks a refusal. Both failures have the same kind, so only this flag can tell
          // the walk to stop.
          return std::unexpected(LoginFailure{{DataErrorKind::Connect, "refused at " + host}, true});
      }
      return std::unexpected(LoginFailure{});
    };
    auto result = log_in_to_first(hosts, fake, std::chrono::steady_clock::now() + std::chrono::seconds(30));
    EXPECT_EQ(tried.size(), c.attempts);
    // The hosts tried must be a prefix of the list, which rules out skipping, repeating or
    // reordering.
    EXPECT_EQ(tried, std::vector<std::string>(hosts.begin(), hosts.begin() + static_cast<long>(tried.size())));
    EXPECT_EQ(result.has_value() ? "ok" : result.error().message, c.result);
  }
  // Past the deadline only the first host is tried.
  int calls = 0;
  auto unreachable = [&](const std::string&) -> LoginAttempt {
    ++calls;
    return std::unexpected(LoginFailure{{DataErrorKind::Timeout, "timed out"}});
  };
  // The deadline is the current moment, so it has been reached before a second host could be
  // tried.
  auto late = log_in_to_first({"a", "b", "c"}, unreachable, std::chrono::steady_clock::now());
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(calls, 1);
}

TEST(MssqlQuery, TheCertificateIsCheckedAgainstTheHostNameGiven) {
  testing_support::QueryRunner runner;
  runner.secret("password", "pw-123456789");
  // Neither query needs to succeed; the test is about the configuration written on the way to the
  // failed connection.
  const int port = zelkor::testing::closed_port();
  for (bool trusted : {false, true}) {
    SCOPED_TRACE(trusted ? "trusted" : "checked");
    Json config{{"host", "localhost"}, {"port", std::to_string(port)}, {"user", "sa"}};
    if (trusted) config["trustServerCertificate"] = "true";
    auto refused = runner.run({{"driver", "mssql"}, {"statement", "select 1"}, {"config", config}}, {"password"});
    ASSERT_FALSE(refused.has_value());
  }
  // Both sections carry the port; the checked one names the host, the trusted one its address.
  const std::string conf = [] {
    const char* path = std::getenv("FREETDSCONF");
    // A null pointer must not reach ifstream, so an unset variable is replaced first.
    std::ifstream in(path ? path : "");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }();
  const std::string checked = "\thost = localhost\n\tport = " + std::to_string(port) +
                              "\n\tca file = /etc/ssl/certs/ca-certificates.crt\n\tcheck certificate hostname = yes\n";
  // The closing bracket starts the next section. Requiring it straight after the port proves that
  // no CA file or host name check was written for this section.
  const std::string trusted = "\thost = 127.0.0.1\n\tport = " + std::to_string(port) + "\n[";
  EXPECT_NE(conf.find(checked), std::string::npos) << conf;
  // The added bracket lets the same pattern match when this section is the last in the file.
  EXPECT_NE((conf + "[").find(trusted), std::string::npos) << conf;
}

// Skipping in SetUp also keeps the test body from running, so the body can count on the DSN secret
// being registered.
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
  // The GUID differs on each run, so only its lower-case form can be checked.
  EXPECT_EQ(guid, text::ascii_lower(guid));
}

}  // namespace
}  // namespace zelkor::sql
