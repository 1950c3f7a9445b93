#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "lib/command_table.h"
#include "lib/data_error.h"
#include "lib/redaction.h"
#include "sql/request.h"

namespace zelkor::sql {

// Reads the named secrets of the connection from the keychain ("conn:<id>:<name>"); no id reads as "".
std::expected<StringMap, DataErrorDto> resolve_secrets(SecretReader& reader, const std::optional<std::string>& id,
                                                       const std::vector<std::string>& keys);

// Every string at any depth scrubbed; object keys, numbers, booleans and nulls stay as they are.
Json scrub_value(const Json& value, const Redaction& redaction);

}  // namespace zelkor::sql
