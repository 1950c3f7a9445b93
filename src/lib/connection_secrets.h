#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/command_table.h"
#include "lib/data_error.h"

namespace zelkor {

// Secret name (trimmed) to value, read anew for each call and dropped when it ends.
using ConnectionSecrets = std::map<std::string, std::string, std::less<>>;

// "conn-" followed by 1 to 64 of A-Z a-z 0-9 _ -.
bool valid_connection_id(std::string_view id);

// "Connection "<id>" is missing the secret "<name>"."
std::string missing_connection_secret_message(std::string_view connection_id, std::string_view name);

// Reads the keychain entry "conn:<id>:<name>" for every non-empty trimmed name; a missing entry, a bad id or a
// keychain failure is a config error. An empty list reads nothing and checks no id.
std::expected<ConnectionSecrets, DataErrorDto> resolve_connection_secrets(SecretReader& reader,
                                                                          std::string_view connection_id,
                                                                          const std::vector<std::string>& names);

}  // namespace zelkor
