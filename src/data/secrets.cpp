#include "data/secrets.h"

#include <algorithm>
#include <functional>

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
