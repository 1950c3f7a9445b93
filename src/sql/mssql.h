#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "lib/data_error.h"
#include "sql/request.h"

namespace zelkor::sql {

// What an ADO-style connection string ("Server=host,1433;Database=db;User Id=u;Password=p") says.
struct MssqlTarget {
  std::string host;
  std::uint16_t port = 1433;
  std::optional<std::string> instance, database, user, password;
  bool trust_server_certificate = false;
};

std::optional<MssqlTarget> parse_ado_connection_string(std::string_view text);

// The target from the stored connection string, or field by field; settings errors come before any traffic.
std::expected<MssqlTarget, DataErrorDto> mssql_target(const StringMap& config, const StringMap& secrets);

// The TDS data type name of a server type code ("Int4", "NVarchar", "Datetime2").
std::string_view tds_type_name(int server_type);

}  // namespace zelkor::sql
