#include "sql/driver.h"

#include <algorithm>
#include <utility>

#include "sql/driver_error.h"

namespace zelkor::sql {

void CancelSlot::arm(std::function<void()> action) {
  std::lock_guard lock(m_mutex);
  m_action = std::move(action);
  if (m_fired.load() && m_action) m_action();
}

void CancelSlot::disarm() {
  std::lock_guard lock(m_mutex);
  m_action = nullptr;
}

void CancelSlot::fire() {
  std::lock_guard lock(m_mutex);
  if (m_fired.exchange(true)) return;
  if (m_action) m_action();
}

ArmedCancel::ArmedCancel(CancelSlot& slot, std::function<void()> action) : m_slot(slot) {
  m_slot.arm(std::move(action));
}

ArmedCancel::~ArmedCancel() {
  m_slot.disarm();
}

int seconds_left(const RunContext& ctx) {
  auto left = std::chrono::duration_cast<std::chrono::seconds>(ctx.deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<long long>(1, left.count() + 1));
}

SqlDriver& driver_for(Driver driver) {
  switch (driver) {
    case Driver::Postgres: return postgres_driver();
    case Driver::MySql: return mysql_driver();
    case Driver::MsSql: return mssql_driver();
    case Driver::Sqlite: return sqlite_driver();
  }
  std::unreachable();
}

RunResult run_with_driver(SqlDriver& driver, const StringMap& config, const StringMap& secrets,
                          const Prepared& prepared, const RunContext& ctx) {
  auto session = driver.connect(config, secrets, ctx);
  if (!session) return std::unexpected(session.error());
  RowCollector rows(ctx.limits);
  if (auto opened = (*session)->open_session(ctx); !opened) return std::unexpected(opened.error());
  if (auto sent = (*session)->run_statement(prepared, ctx); !sent) return std::unexpected(sent.error());
  if (auto read = (*session)->collect_rows(rows, ctx); !read) return std::unexpected(read.error());
  // Rows read after the watchdog fired may be cut short; the run counts as timed out.
  if (ctx.cancel.fired()) return std::unexpected(statement_error("statement timeout"));
  return rows.take();
}

}  // namespace zelkor::sql
