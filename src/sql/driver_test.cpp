#include "sql/driver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sql/driver_error.h"

namespace zelkor::sql {
namespace {

// Records each step in order and fails the one it is told to; "close" is written when the session goes.
struct Script {
  std::string fail_at;
  int rows_offered = 3;
  bool fire_while_reading = false;
  std::vector<std::string> log;
  int cancel_calls = 0;
};

class FakeSession final : public SqlSession {
 public:
  explicit FakeSession(Script& script) : m_script(script) {}
  ~FakeSession() override { m_script.log.push_back("close"); }

  StepResult open_session(const RunContext& ctx) override {
    m_armed.emplace(ctx.cancel, [&script = m_script] { ++script.cancel_calls; });
    return step("open");
  }
  StepResult run_statement(const Prepared& prepared, const RunContext&) override {
    m_script.log.push_back(prepared.text);
    return step("run");
  }
  StepResult collect_rows(RowCollector& rows, const RunContext& ctx) override {
    if (m_script.fire_while_reading) ctx.cancel.fire();
    for (int i = 0; i < m_script.rows_offered; ++i) {
      if (!rows.accumulate(Json{{"n", i}})) break;
    }
    return step("collect");
  }

 private:
  StepResult step(const std::string& name) {
    m_script.log.push_back(name);
    if (m_script.fail_at == name) return std::unexpected(statement_error(name + " failed"));
    return {};
  }
  Script& m_script;
  std::optional<ArmedCancel> m_armed;
};

class FakeDriver final : public SqlDriver {
 public:
  explicit FakeDriver(Script& script) : m_script(script) {}
  ConnectResult connect(const StringMap& config, const StringMap&, const RunContext&) override {
    m_script.log.push_back("connect " + config.at("host"));
    if (m_script.fail_at == "connect") return std::unexpected(connect_error("connect failed"));
    return std::make_unique<FakeSession>(m_script);
  }

 private:
  Script& m_script;
};

RunResult run(Script& script, std::uint64_t max_rows = 10) {
  CancelSlot slot;
  RunContext ctx{Limits{max_rows, 1024, 1000}, false, std::chrono::steady_clock::now() + std::chrono::seconds(5), slot};
  FakeDriver driver(script);
  auto result = run_with_driver(driver, {{"host", "h"}}, {}, Prepared{"select 1", {}}, ctx);
  // The session has gone: its cancel action is no longer armed.
  slot.fire();
  return result;
}

TEST(SqlDriverRun, StepsRunInOrderAndTheSessionAlwaysCloses) {
  struct Case {
    const char* fail_at;
    std::vector<std::string> log;
    const char* message;  // nullptr: the run succeeds
  } cases[] = {
      {"", {"connect h", "open", "select 1", "run", "collect", "close"}, nullptr},
      {"connect", {"connect h"}, "Could not connect to the database (connect): connect failed"},
      {"open", {"connect h", "open", "close"}, "Could not run the statement (unknown): open failed"},
      {"run", {"connect h", "open", "select 1", "run", "close"}, "Could not run the statement (unknown): run failed"},
      {"collect",
       {"connect h", "open", "select 1", "run", "collect", "close"},
       "Could not run the statement (unknown): collect failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fail_at);
    Script script{.fail_at = c.fail_at};
    auto result = run(script);
    EXPECT_EQ(script.log, c.log);
    EXPECT_EQ(script.cancel_calls, 0);
    if (c.message) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message, c.message);
    } else {
      ASSERT_TRUE(result.has_value()) << result.error().message;
      EXPECT_EQ(result->row_count, 3u);
      EXPECT_FALSE(result->truncated);
    }
  }
}

TEST(SqlDriverRun, RowsStopAtTheLimitAndACancelEndsAsTimeout) {
  Script limited{.rows_offered = 5};
  auto truncated = run(limited, 2);
  ASSERT_TRUE(truncated.has_value());
  EXPECT_EQ(truncated->row_count, 2u);
  EXPECT_TRUE(truncated->truncated);

  Script cancelled{.fire_while_reading = true};
  auto timed_out = run(cancelled);
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(timed_out.error().kind, DataErrorKind::Timeout);
  EXPECT_EQ(timed_out.error().message, "Could not run the statement (timeout): statement timeout");
  EXPECT_EQ(cancelled.cancel_calls, 1);
}

}  // namespace
}  // namespace zelkor::sql
