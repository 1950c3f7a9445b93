#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/command_table.h"
#include "lib/data_error.h"
#include "sql/prepare.h"
#include "sql/request.h"

namespace zelkor::sql {

struct SqlColumnDto {
  std::string name;
  std::string type;
};

struct Collected {
  std::vector<Json> rows;
  std::vector<SqlColumnDto> columns;
  bool truncated = false;
};

// Keeps rows under the row and byte limits; the first row is kept even when it alone is too large.
class RowCollector {
 public:
  explicit RowCollector(const Limits& limits) : m_limits(limits) {}
  bool wants_columns() const { return m_out.columns.empty() && m_out.rows.empty(); }
  void set_columns(std::vector<SqlColumnDto> columns) { m_out.columns = std::move(columns); }
  // Answers whether reading should go on.
  bool accumulate(Json row);
  Collected& collected() { return m_out; }
  Collected take() { return std::move(m_out); }

 private:
  Limits m_limits;
  Collected m_out;
  std::uint64_t m_bytes = 0;
};

// The compact JSON text; invalid UTF-8 from a database is replaced rather than thrown on.
std::string compact_json(const Json& value);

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

struct RunContext {
  Limits limits;
  bool read_only = false;
  std::chrono::steady_clock::time_point deadline;
  CancelSlot& cancel;
};

using RunResult = std::expected<Collected, DataErrorDto>;

RunResult run_postgres(const StringMap& config, const StringMap& secrets, const Prepared& prepared, RunContext& ctx);
RunResult run_mysql(const StringMap& config, const StringMap& secrets, const Prepared& prepared, RunContext& ctx);
RunResult run_sqlite(const StringMap& config, const Prepared& prepared, RunContext& ctx);
RunResult run_mssql(const StringMap& config, const StringMap& secrets, const Prepared& prepared, RunContext& ctx);

// --- Value formatting shared by the converters --------------------------------------------------------

// A fraction of seconds given as digits (up to 9) written with 3, 6 or 9 digits, or nothing when zero.
std::string fraction_part(std::string_view digits);
// "YYYY-MM-DDTHH:MM:SS[.fff]" from parts.
std::string iso_naive_date_time(int year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second,
                                std::uint32_t nanos);
std::string iso_date(int year, unsigned month, unsigned day);
std::string iso_time(unsigned hour, unsigned minute, unsigned second, std::uint32_t nanos);
// A finite double as a JSON number, else null.
Json finite_or_null(double value);

}  // namespace zelkor::sql
