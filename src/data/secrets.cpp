#include "data/secrets.h"

#include <algorithm>
#include <functional>

#include "data/encoding.h"

namespace zelkor::data {

DataErrorDto config_error(std::string message) {
  return DataErrorDto{DataErrorKind::Config, std::move(message)};
}

bool valid_connection_id(std::string_view id) {
  constexpr std::string_view PREFIX = "conn-";
  if (!id.starts_with(PREFIX)) return false;
  auto rest = id.substr(PREFIX.size());
  if (rest.empty() || rest.size() > 64) return false;
  for (char c : rest) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string missing_secret_message(std::string_view connection_id, std::string_view name) {
  std::string text = "Connection \"";
  text.append(connection_id).append("\" is missing the secret \"").append(name).append("\".");
  return text;
}

std::expected<SecretMap, DataErrorDto> resolve_secrets(SecretReader& reader, std::string_view connection_id,
                                                       const std::vector<std::string>& secret_keys) {
  SecretMap secrets;
  if (secret_keys.empty()) return secrets;
  if (!valid_connection_id(connection_id)) {
    return std::unexpected(config_error("Invalid connection id \"" + std::string(connection_id) +
                                        "\": expected conn- followed by 1 to 64 of A-Z a-z 0-9 _ -."));
  }
  for (const auto& raw : secret_keys) {
    auto name = trim(raw);
    if (name.empty()) continue;
    std::string key = "conn:";
    key.append(connection_id).append(":").append(name);
    auto value = reader.read_secret_value(key);
    if (!value) return std::unexpected(config_error(value.error()));
    if (!value->has_value()) return std::unexpected(config_error(missing_secret_message(connection_id, name)));
    secrets.insert_or_assign(std::string(name), std::move(**value));
  }
  return secrets;
}

std::expected<std::string, DataErrorDto> secret_of(std::string_view connection_id, const SecretMap& secrets,
                                                   std::string_view name) {
  auto trimmed = trim(name);
  auto it = secrets.find(trimmed);
  if (it == secrets.end()) return std::unexpected(config_error(missing_secret_message(connection_id, trimmed)));
  return it->second;
}

namespace {

bool holds_secret(std::string_view text, const std::vector<std::string>& values) {
  // Most texts hold no secret at all: leave them uncopied past the one copy the caller gets. The search skips
  // ahead (Boyer-Moore-Horspool), so a body full of a secret's first byte costs no more than any other.
  for (const auto& value : values) {
    if (value.size() < MIN_REDACTED_SECRET_BYTES) continue;
    std::boyer_moore_horspool_searcher searcher(value.begin(), value.end());
    if (std::search(text.begin(), text.end(), searcher) != text.end()) return true;
  }
  return false;
}

}  // namespace

std::string scrub(std::string_view text, const std::vector<std::string>& values) {
  if (!holds_secret(text, values)) return std::string(text);
  return redact_secrets(text, values);
}

std::string scrub(std::string&& text, const std::vector<std::string>& values) {
  if (!holds_secret(text, values)) return std::move(text);
  return redact_secrets(text, values);
}

}  // namespace zelkor::data
