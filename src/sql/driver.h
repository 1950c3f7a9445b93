#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>

#include "lib/data_error.h"
#include "sql/collect.h"
#include "sql/prepare.h"
#include "sql/request.h"

namespace zelkor::sql {

// Holds the action that stops a driver's in-flight work; the watchdog fires it at the deadline.
class CancelSlot {
 public:
  // Installs the action; runs it at once when the slot has already fired.
  void arm(std::function<void()> action);
  // Removes the action, waiting for a running one to finish so the driver can free its connection.
  void disarm();
  void fire();
  bool fired() const { return m_fired.load(); }

 private:
  std::mutex m_mutex;
  std::function<void()> m_action;
  std::atomic<bool> m_fired{false};
};

// Keeps an action armed for as long as it lives. A session holds it after its connection, so the action
// is gone before the connection it uses is closed.
class ArmedCancel {
 public:
  ArmedCancel(CancelSlot& slot, std::function<void()> action);
  ~ArmedCancel();
  ArmedCancel(const ArmedCancel&) = delete;
  ArmedCancel& operator=(const ArmedCancel&) = delete;

 private:
  CancelSlot& m_slot;
};

struct RunContext {
  Limits limits;
  bool read_only = false;
  std::chrono::steady_clock::time_point deadline;
  CancelSlot& cancel;
};

// Whole seconds to the deadline, rounded up and at least 1, for clients that count their time-outs so.
int seconds_left(const RunContext& ctx);

using RunResult = std::expected<Collected, DataErrorDto>;
using StepResult = std::expected<void, DataErrorDto>;

// One logged-in connection, used for one statement and closed when it goes.
class SqlSession {
 public:
  virtual ~SqlSession() = default;
  // Arms the cancel action and applies the session settings: server-side time-out, fixed text forms, read-only.
  virtual StepResult open_session(const RunContext& ctx) = 0;
  // Sends the statement with its bind values.
  virtual StepResult run_statement(const Prepared& prepared, const RunContext& ctx) = 0;
  // Reads rows into the collector until the result ends or the collector wants no more.
  virtual StepResult collect_rows(RowCollector& rows, const RunContext& ctx) = 0;
};

using ConnectResult = std::expected<std::unique_ptr<SqlSession>, DataErrorDto>;

// One database engine's client.
class SqlDriver {
 public:
  virtual ~SqlDriver() = default;
  // Reads the connection's settings, then connects and logs in within the run's deadline.
  virtual ConnectResult connect(const StringMap& config, const StringMap& secrets, const RunContext& ctx) = 0;
};

SqlDriver& postgres_driver();
SqlDriver& mysql_driver();
SqlDriver& mssql_driver();
SqlDriver& sqlite_driver();
SqlDriver& driver_for(Driver driver);

// Connect, open the session, run the statement and collect its rows under the run's limits.
RunResult run_with_driver(SqlDriver& driver, const StringMap& config, const StringMap& secrets,
                          const Prepared& prepared, const RunContext& ctx);

}  // namespace zelkor::sql
