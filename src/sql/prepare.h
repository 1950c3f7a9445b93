#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/command_table.h"
#include "lib/data_error.h"

namespace zelkor::sql {

// How a driver writes positional placeholders.
enum class PlaceholderStyle { Dollar, Question, AtP };

// One bind value, in the order the driver receives it.
using Bound = std::variant<std::monostate, bool, std::int64_t, double, std::string>;

struct Prepared {
  std::string text;
  std::vector<Bound> binds;
};

inline constexpr std::size_t MAX_STATEMENT_CHARS = 20000;
inline constexpr std::size_t MAX_PARAMS = 64;
inline constexpr std::size_t MAX_PARAM_NAME = 64;

// Rewrites :name parameters into the driver's placeholders, skipping quoted text, comments and :: casts.
std::expected<Prepared, DataErrorDto> prepare(std::string_view statement, const Json& params, PlaceholderStyle style);

// The SQL Server type each bind value is declared and sent as.
std::string_view mssql_type_of(const Bound& value);

// The parameter declaration for sp_executesql: "@P1 bigint, @P2 nvarchar(max)".
std::string mssql_declaration(const std::vector<Bound>& binds);

}  // namespace zelkor::sql
