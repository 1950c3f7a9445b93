#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "lib/testing/fakes.h"
#include "sql/register.h"

namespace zelkor::sql::testing_support {

// An expected row read the way rows are written: the keys of every object in name order.
inline Json row_json(std::string_view text) {
  return Json(nlohmann::json::parse(text));
}

// The parts of a test server URL such as postgresql://user:password@127.0.0.1:5432/db.
struct ServerUrl {
  std::string url, user, password, host, port, database;
};

inline std::optional<ServerUrl> parse_server_url(const char* variable) {
  const char* raw = std::getenv(variable);
  if (!raw || !*raw) return std::nullopt;
  ServerUrl out;
  out.url = raw;
  std::string rest = out.url.substr(out.url.find("://") + 3);
  auto at = rest.rfind('@');
  auto login = rest.substr(0, at);
  rest = rest.substr(at + 1);
  out.user = login.substr(0, login.find(':'));
  out.password = login.substr(login.find(':') + 1);
  auto slash = rest.find('/');
  auto hostport = rest.substr(0, slash);
  out.database = slash == std::string::npos ? "" : rest.substr(slash + 1);
  out.host = hostport.substr(0, hostport.rfind(':'));
  out.port = hostport.substr(hostport.rfind(':') + 1);
  return out;
}

// A result of rows {n, v (text), b (bytes)} whose first row alone breaks `limit` bytes: that row comes back cut to the
// limit, flagged, with its number whole and a prefix of each longer value.
inline void expect_first_row_cut(const Json& result, std::size_t limit, const std::string& text) {
  ASSERT_EQ(result["rowCount"], 1) << result.dump();
  EXPECT_EQ(result["truncated"], true);
  const Json& row = result["rows"][0];
  EXPECT_LE(row.dump().size(), limit);
  EXPECT_EQ(row["n"], 1);
  ASSERT_TRUE(row["v"].is_string() && row["b"].is_string()) << row.dump();
  const auto v = row["v"].get<std::string>();
  EXPECT_FALSE(v.empty());
  EXPECT_TRUE(text.starts_with(v)) << v;
}

inline std::string env_or_empty(const char* variable) {
  const char* raw = std::getenv(variable);
  return raw ? raw : "";
}

// Runs sql_query against one stored connection whose secrets live in a fake keychain.
class QueryRunner {
 public:
  QueryRunner() { register_sql_commands(table); }
  void secret(const std::string& name, const std::string& value) {
    env.secrets.set("conn:" + connection + ":" + name, value);
  }
  CommandResult run(Json request, const std::vector<std::string>& keys) {
    return zelkor::testing::invoke(
        table, "sql_query", Json{{"connectionId", connection}, {"secretKeys", keys}, {"request", request}}, env.env);
  }
  std::string connection = "conn-test";
  CommandTable table;
  zelkor::testing::FakeEnv env;
};

}  // namespace zelkor::sql::testing_support
