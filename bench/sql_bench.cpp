// Runs one statement through sql_query the way the page does and prints the row count; used by sql_bench.sh.
#include <cstdio>

#include "lib/dispatcher.h"
#include "lib/json_text.h"
#include "lib/testing/fakes.h"
#include "sql/register.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: zelkor_sql_bench <postgres-url> <statement>\n");
    return 2;
  }
  zelkor::CommandTable table;
  zelkor::sql::register_sql_commands(table);
  zelkor::testing::FakeEnv env;
  env.secrets.set("conn:conn-bench:dsn", argv[1]);
  zelkor::Json request{{"driver", "postgres"}, {"statement", argv[2]}, {"maxRows", 1000000},
                       {"maxResultBytes", 33554432}, {"statementTimeoutMs", 300000}};
  // Run as the dispatcher runs it, without the test harness reading the reply back.
  auto result = zelkor::run_command(*table.find("sql_query"),
                                    {{"connectionId", "conn-bench"}, {"secretKeys", {"dsn"}}, {"request", request}}, env.env);
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().dump().c_str());
    return 1;
  }
  // The page receives the result as JSON text.
  auto text = zelkor::reply_text(*result);
  std::printf("%zu rows, %zu bytes of JSON, truncated %s\n", (*result)["rowCount"].get<std::size_t>(), text.size(),
              (*result)["truncated"].get<bool>() ? "true" : "false");
  return 0;
}
