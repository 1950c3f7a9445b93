#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "lib/command_table.h"
#include "lib/data_error.h"
#include "sql/prepare.h"

namespace zelkor::sql {

enum class Driver { Postgres, MySql, MsSql, Sqlite };

std::expected<Driver, DataErrorDto> parse_driver(std::string_view word);
PlaceholderStyle placeholder_style(Driver driver);

using StringMap = std::map<std::string, std::string, std::less<>>;

struct SqlLimitsDto {
  std::optional<std::int64_t> max_rows;
  std::optional<std::int64_t> max_result_bytes;
  std::optional<std::int64_t> statement_timeout_ms;
};

struct SqlRequestDto {
  std::string driver;
  std::string statement;
  Json params = Json::object();
  StringMap config;
  SqlLimitsDto limits;  // the connection's limits
  SqlLimitsDto step;    // the step's own top-level limits
  // False when the connection does not allow writes: the statement then runs in a read-only session.
  std::optional<bool> allow_writes;
};

// Reads the request object strictly; the reason names the offending key.
std::expected<SqlRequestDto, std::string> read_sql_request(const Json& value);

struct Limits {
  std::uint64_t max_rows = 10000;
  std::uint64_t max_result_bytes = 4194304;
  std::uint64_t statement_timeout_ms = 30000;
};

// The step's value when inside its range, else the connection's, else the default; out-of-range is ignored.
Limits effective_limits(const SqlRequestDto& request);

}  // namespace zelkor::sql
