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

}  // namespace zelkor
