#include "ollama/register.h"

#include "lib/placeholder.h"

namespace zelkor::ollama {

void register_ollama_commands(CommandTable& table) {
  table.add(placeholder("ollama_status", Execution::Async, {{"baseUrl", ArgKind::OptionalString}}));
  table.add(placeholder("ollama_pull", Execution::Async, {{"requestId", ArgKind::String}, {"model", ArgKind::String}, {"baseUrl", ArgKind::OptionalString}}));
  table.add(placeholder("ollama_cancel_pull", Execution::Sync, {{"requestId", ArgKind::String}}));
  table.add(placeholder("ollama_install", Execution::Async, {{"requestId", ArgKind::String}}));
  table.add(placeholder("disk_free", Execution::Sync, {}));
}

}  // namespace zelkor::ollama
