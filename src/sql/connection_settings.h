#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/data_error.h"
#include "sql/request.h"

namespace zelkor::sql {

// Verifying modes check the server against the system's roots unless the connection names its own CA file.
inline constexpr const char* SYSTEM_CA_FILE = "/etc/ssl/certs/ca-certificates.crt";

// --- Lookups in the connection object and its secrets ---------------------------------------------

std::optional<std::string> config_entry(const StringMap& config, std::string_view key);
std::optional<std::string> first_present(const StringMap& secrets, std::initializer_list<std::string_view> keys);
std::optional<std::string> login_user(const StringMap& config, const StringMap& secrets);
std::expected<std::uint16_t, DataErrorDto> port_or(const StringMap& config, std::uint16_t fallback);
std::expected<std::string, DataErrorDto> postgres_ssl_mode(std::string_view word);
std::expected<std::string, DataErrorDto> mysql_ssl_mode(std::string_view word);
std::expected<std::string, DataErrorDto> sqlite_path(const StringMap& config);

// --- What each driver connects with; settings errors come before any traffic ------------------------

// libpq's keywords and values; with a stored connection string it is the dbname, expanded by libpq.
struct PostgresSettings {
  std::vector<std::pair<std::string, std::string>> options;
  bool expand_dbname = false;
};

std::expected<PostgresSettings, DataErrorDto> postgres_settings(const StringMap& config, const StringMap& secrets);

struct MysqlSettings {
  std::string host;
  std::uint16_t port = 3306;
  std::optional<std::string> user, password, database;
  std::string ssl_mode;  // empty: the client's default
  std::string ssl_ca;
};

// mysql://user:password@host:port/database?ssl-mode=REQUIRED&ssl-ca=/path (also mariadb://).
std::optional<MysqlSettings> parse_mysql_url(std::string_view url);

std::expected<MysqlSettings, DataErrorDto> mysql_settings(const StringMap& config, const StringMap& secrets);

// What an ADO-style connection string ("Server=host,1433;Database=db;User Id=u;Password=p") says.
struct MssqlTarget {
  std::string host;
  std::uint16_t port = 1433;
  std::optional<std::string> instance, database, user, password;
  bool trust_server_certificate = false;
};

std::optional<MssqlTarget> parse_ado_connection_string(std::string_view text);

// The target from the stored connection string, or field by field.
std::expected<MssqlTarget, DataErrorDto> mssql_target(const StringMap& config, const StringMap& secrets);

}  // namespace zelkor::sql
