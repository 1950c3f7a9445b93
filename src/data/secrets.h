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

// Replaces every listed value of at least 8 bytes (longest first) by "[redacted]".
std::string scrub(std::string_view text, const std::vector<std::string>& values);
// The same for a text the caller gives up: returned as it is when it holds no secret (no copy of a large body).
std::string scrub(std::string&& text, const std::vector<std::string>& values);

}  // namespace zelkor::data
