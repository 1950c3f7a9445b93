#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/command_table.h"
#include "lib/connection_secrets.h"
#include "lib/data_error.h"

namespace zelkor::data {

// Secret name (trimmed) to value, read anew for each call and dropped when it ends (resolve_connection_secrets).
using SecretMap = ConnectionSecrets;

DataErrorDto config_error(std::string message);

// The value resolved under the trimmed name; a name the caller did not list is missing even when stored.
std::expected<std::string, DataErrorDto> secret_of(std::string_view connection_id, const SecretMap& secrets,
                                                   std::string_view name);

}  // namespace zelkor::data
