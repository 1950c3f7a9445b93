#include "lib/placeholder.h"
#include "llm/register.h"

namespace zelkor::llm {

void register_secret_commands(CommandTable& table) {
  table.add(placeholder("set_provider_key", Execution::Sync, {{"provider", ArgKind::String}, {"key", ArgKind::String}}));
  table.add(placeholder("has_provider_key", Execution::Sync, {{"provider", ArgKind::String}}));
  table.add(placeholder("set_secret", Execution::Sync, {{"key", ArgKind::String}, {"value", ArgKind::String}}));
  table.add(placeholder("has_secret", Execution::Sync, {{"key", ArgKind::String}}));
  table.add(placeholder("zelkor_auth_token", Execution::Sync, {}));
}

}  // namespace zelkor::llm
