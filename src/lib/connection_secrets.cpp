/*
 * Turns a connection id and a list of secret names into a map of values read through a
 * SecretReader. The id is checked before it becomes part of a key, and the first failure ends the
 * call with a config error, dropping the values already read.
 */
#include "lib/connection_secrets.h"

#include "lib/text.h"

namespace zelkor {
namespace {

DataErrorDto config_error(std::string message) {
  return DataErrorDto{DataErrorKind::Config, std::move(message)};
}

}  // namespace

bool valid_connection_id(std::string_view id) {
  constexpr std::string_view PREFIX = "conn-";
  if (!id.starts_with(PREFIX)) return false;
  auto rest = id.substr(PREFIX.size());
  // The limit counts only what follows the prefix, so a whole id has 6 to 69 characters.
  if (rest.empty() || rest.size() > 64) return false;
  for (char c : rest) {
    // Plain ASCII ranges do not depend on the locale, and each byte of a multi-byte UTF-8
    // character fails them.
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string missing_connection_secret_message(std::string_view connection_id, std::string_view name) {
  std::string text = "Connection \"";
  text.append(connection_id).append("\" is missing the secret \"").append(name).append("\".");
  return text;
}

std::expected<ConnectionSecrets, DataErrorDto> resolve_connection_secrets(SecretReader& reader,
                                                                          std::string_view connection_id,
                                                                          const std::vector<std::string>& names) {
  ConnectionSecrets secrets;
  if (names.empty()) return secrets;
  if (!valid_connection_id(connection_id)) {
    return std::unexpected(config_error("Invalid connection id \"" + std::string(connection_id) +
                                        "\": expected conn- followed by 1 to 64 of A-Z a-z 0-9 _ -."));
  }
  for (const auto& raw : names) {
    auto name = zelkor::text::trim_ascii(raw);
    if (name.empty()) continue;
    std::string key = "conn:";
    key.append(connection_id).append(":").append(name);
    auto value = reader.read_secret_value(key);
    if (!value) return std::unexpected(config_error(value.error()));
    // The outer level is a failure of the store, handled above; the inner one is a working store
    // without this entry.
    if (!value->has_value()) {
      return std::unexpected(config_error(missing_connection_secret_message(connection_id, name)));
    }
    // Names that are equal after trimming are read again, and the last value stays.
    secrets.insert_or_assign(std::string(name), std::move(**value));
  }
  return secrets;
}

}  // namespace zelkor
