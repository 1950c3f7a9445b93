#include "sql/secrets.h"

#include "lib/connection_secrets.h"

namespace zelkor::sql {

std::expected<StringMap, DataErrorDto> resolve_secrets(SecretReader& reader, const std::optional<std::string>& id,
                                                       const std::vector<std::string>& keys) {
  return resolve_connection_secrets(reader, id.value_or(""), keys);
}

Json scrub_value(const Json& value, const std::vector<std::string>& secrets) {
  switch (value.type()) {
    case Json::value_t::string: return redact_secrets(value.get_ref<const std::string&>(), secrets);
    case Json::value_t::array: {
      Json out = Json::array();
      for (const auto& item : value) out.push_back(scrub_value(item, secrets));
      return out;
    }
    case Json::value_t::object: {
      Json out = Json::object();
      for (const auto& [key, item] : value.items()) out[key] = scrub_value(item, secrets);
      return out;
    }
    default: return value;
  }
}

}  // namespace zelkor::sql
