/*
 * Looks up a connection's secrets through the shared resolver, and removes secret text from JSON
 * values by walking them recursively.
 */
#include "sql/secrets.h"

#include "lib/connection_secrets.h"

namespace zelkor::sql {

std::expected<StringMap, DataErrorDto> resolve_secrets(SecretReader& reader, const std::optional<std::string>& id,
                                                       const std::vector<std::string>& keys) {
  return resolve_connection_secrets(reader, id.value_or(""), keys);
}

// Builds a new value, one recursive call per array item or object member, so the caller's JSON
// stays unchanged.
Json scrub_value(const Json& value, const Redaction& redaction) {
  switch (value.type()) {
    // The reference avoids copying the string before it is scrubbed.
    case Json::value_t::string: return scrub(value.get_ref<const std::string&>(), redaction);
    case Json::value_t::array: {
      Json out = Json::array();
      for (const auto& item : value) out.push_back(scrub_value(item, redaction));
      return out;
    }
    case Json::value_t::object: {
      Json out = Json::object();
      for (const auto& [key, item] : value.items()) out[key] = scrub_value(item, redaction);
      return out;
    }
    default: return value;
  }
}

}  // namespace zelkor::sql
