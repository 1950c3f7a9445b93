/*
 * Looks secrets up in a map resolved beforehand and turns a miss into a Config error that names
 * the connection and the trimmed name, never a stored value.
 */
#include "data/secrets.h"

#include "lib/text.h"

namespace zelkor::data {

DataErrorDto config_error(std::string message) {
  return DataErrorDto{DataErrorKind::Config, std::move(message)};
}

std::expected<std::string, DataErrorDto> secret_of(std::string_view connection_id, const SecretMap& secrets,
                                                   std::string_view name) {
  auto trimmed = text::trim_ascii(name);
  auto it = secrets.find(trimmed);
  if (it == secrets.end())
    return std::unexpected(config_error(missing_connection_secret_message(connection_id, trimmed)));
  return it->second;
}

}  // namespace zelkor::data
