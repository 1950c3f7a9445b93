/*
 * Turns the JSON of an SQL request into typed values in two stages. Reading checks types and stops
 * at the first problem, while ranges are looked at later, when effective_limits chooses between
 * step, connection and default. A limit outside its range therefore never fails a request, but one
 * of the wrong type does. The driver word and its placeholder style are mapped here too, and no
 * state is kept between calls.
 */
#include "sql/request.h"

#include <limits>

#include "lib/text.h"
#include "sql/driver_error.h"

namespace zelkor::sql {
namespace {

// A missing or null key gives nullopt, which is not an error; 1.5 or "5" is refused, not
// converted. The where prefix goes before the key in the message, as in "limits.maxRows".
std::expected<std::optional<std::int64_t>, std::string> read_i64(const Json& object, const char* key,
                                                                 std::string_view where) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  // is_number_integer is also true for unsigned numbers, so those are held back for the bounds
  // check below.
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
  if (it->is_number_unsigned()) {
    auto u = it->get<std::uint64_t>();
    // 9223372036854775807 passes and one more is refused; without the check the cast would turn it
    // negative.
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(u);
    }
  }
  return std::unexpected(std::string(where) + key + " must be a whole number that fits a signed 64-bit integer");
}

std::expected<SqlLimitsDto, std::string> read_limits(const Json& object, std::string_view where) {
  SqlLimitsDto out;
  auto rows = read_i64(object, "maxRows", where);
  if (!rows) return std::unexpected(rows.error());
  auto bytes = read_i64(object, "maxResultBytes", where);
  if (!bytes) return std::unexpected(bytes.error());
  auto timeout = read_i64(object, "statementTimeoutMs", where);
  if (!timeout) return std::unexpected(timeout.error());
  out.max_rows = *rows;
  out.max_result_bytes = *bytes;
  out.statement_timeout_ms = *timeout;
  return out;
}

// Both ends of the range count as inside, and low must not be negative because the result is
// unsigned. For maxRows, a step of 0 and a connection value of 10 give 10, while 0 and 0 give the
// fallback 10000.
std::uint64_t pick(std::optional<std::int64_t> step, std::optional<std::int64_t> connection, std::int64_t low,
                   std::int64_t high, std::uint64_t fallback) {
  auto inside = [&](std::optional<std::int64_t> v) { return v && *v >= low && *v <= high; };
  if (inside(step)) return static_cast<std::uint64_t>(*step);
  if (inside(connection)) return static_cast<std::uint64_t>(*connection);
  return fallback;
}

}  // namespace

// The word is trimmed and lower-cased before matching, and the error quotes that form, not the
// text as given.
std::expected<Driver, DataErrorDto> parse_driver(std::string_view word) {
  auto w = text::ascii_lower(text::trim_ascii(word));
  if (w == "postgres") return Driver::Postgres;
  if (w == "mysql") return Driver::MySql;
  if (w == "mssql") return Driver::MsSql;
  if (w == "sqlite") return Driver::Sqlite;
  return std::unexpected(config_error("The Zelkor Agent Studio desktop host cannot execute the SQL driver \"" + w +
                                      "\": expected one of postgres, mysql, mssql, sqlite."));
}

PlaceholderStyle placeholder_style(Driver driver) {
  switch (driver) {
    case Driver::Postgres: return PlaceholderStyle::Dollar;
    case Driver::MsSql: return PlaceholderStyle::AtP;
    default: return PlaceholderStyle::Question;
  }
}

std::expected<SqlRequestDto, std::string> read_sql_request(const Json& value) {
  if (!value.is_object()) return std::unexpected("expected an object");
  SqlRequestDto out;
  auto driver = value.find("driver");
  if (driver == value.end() || !driver->is_string()) return std::unexpected("driver must be a string");
  out.driver = driver->get<std::string>();
  auto statement = value.find("statement");
  if (statement == value.end() || !statement->is_string()) return std::unexpected("statement must be a string");
  out.statement = statement->get<std::string>();
  // Null counts as absent, so params keeps its default empty object.
  if (auto it = value.find("params"); it != value.end() && !it->is_null()) {
    if (!it->is_object()) return std::unexpected("params must be an object");
    out.params = *it;
  }
  if (auto it = value.find("config"); it != value.end() && !it->is_null()) {
    if (!it->is_object()) return std::unexpected("config must be an object");
    for (const auto& [key, entry] : it->items()) {
      // Nothing is converted: a port must come as "5432", not as the number.
      if (!entry.is_string()) return std::unexpected("config." + key + " must be a string");
      out.config.emplace(key, entry.get<std::string>());
    }
  }
  if (auto it = value.find("limits"); it != value.end() && !it->is_null()) {
    if (!it->is_object()) return std::unexpected("limits must be an object or null");
    auto limits = read_limits(*it, "limits.");
    if (!limits) return std::unexpected(limits.error());
    out.limits = *limits;
  }
  // The step's limits sit at the top level of the request, hence the empty prefix.
  auto step = read_limits(value, "");
  if (!step) return std::unexpected(step.error());
  out.step = *step;
  if (auto it = value.find("allowWrites"); it != value.end() && !it->is_null()) {
    if (!it->is_boolean()) return std::unexpected("allowWrites must be a boolean");
    // Stays unset when absent or null; sql_query makes the session read-only just for an explicit
    // false.
    out.allow_writes = it->get<bool>();
  }
  return out;
}

Limits effective_limits(const SqlRequestDto& request) {
  Limits out;
  out.max_rows = pick(request.step.max_rows, request.limits.max_rows, 1, 1000000, 10000);
  out.max_result_bytes = pick(request.step.max_result_bytes, request.limits.max_result_bytes, 1024, 33554432, 4194304);
  out.statement_timeout_ms =
      pick(request.step.statement_timeout_ms, request.limits.statement_timeout_ms, 1000, 300000, 30000);
  return out;
}

}  // namespace zelkor::sql
