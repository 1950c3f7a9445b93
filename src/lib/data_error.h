#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/command_table.h"

namespace zelkor {

// The structured error of sql_query, data_request and decision_evaluate.
enum class DataErrorKind { Config, Connect, Dns, Tls, Timeout, Aborted, Unknown };

struct DataErrorDto {
  DataErrorKind kind = DataErrorKind::Unknown;
  std::string message;
};

std::string_view data_error_kind_name(DataErrorKind kind);
Json to_json(const DataErrorDto& error);

// The error value a handler returns for a DataErrorDto.
CommandResult fail_data(DataErrorKind kind, std::string message);

inline constexpr std::string_view REDACTED = "[redacted]";
inline constexpr std::size_t MIN_REDACTED_SECRET_BYTES = 8;

// Replaces every occurrence of each secret of at least 8 bytes by "[redacted]", longest first,
// so a secret that contains another is never left half visible.
std::string redact_secrets(std::string_view text, const std::vector<std::string>& secrets);

}  // namespace zelkor
