#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/command_table.h"
#include "lib/connection_secrets.h"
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

// --- Connection settings lookups -------------------------------------------------------------------

std::optional<std::string> config_entry(const StringMap& config, std::string_view key);
std::optional<std::string> first_present(const StringMap& secrets, std::initializer_list<std::string_view> keys);
std::optional<std::string> login_user(const StringMap& config, const StringMap& secrets);
std::expected<std::uint16_t, DataErrorDto> port_or(const StringMap& config, std::uint16_t fallback);
std::expected<std::string, DataErrorDto> postgres_ssl_mode(std::string_view word);
std::expected<std::string, DataErrorDto> mysql_ssl_mode(std::string_view word);
std::expected<std::string, DataErrorDto> sqlite_path(const StringMap& config);

std::string trim(std::string_view text);
std::string ascii_lower(std::string_view text);
DataErrorDto config_error(std::string message);

inline constexpr std::string_view NO_HOST =
    "This SQL connection declares no host. Set the connection's host, or store a dsn secret.";

// --- Secrets and redaction --------------------------------------------------------------------------

// Reads the named secrets of the connection from the keychain ("conn:<id>:<name>"); no id reads as "".
std::expected<StringMap, DataErrorDto> resolve_secrets(SecretReader& reader, const std::optional<std::string>& id,
                                                       const std::vector<std::string>& keys);

// Every string at any depth; object keys, numbers, booleans and nulls stay as they are.
Json scrub_value(const Json& value, const std::vector<std::string>& secrets);

// --- Driver errors ----------------------------------------------------------------------------------

enum class Phase { Connecting, Statement };

// Kind from the driver's full error text (message and causes), message "Could not <action> (<kind>): <error>".
DataErrorDto classify_error(std::string_view message, std::string_view causes, Phase phase, std::string_view action);

// The standard Base64 alphabet with "=" padding.
std::string base64_encode(std::string_view bytes);

}  // namespace zelkor::sql
