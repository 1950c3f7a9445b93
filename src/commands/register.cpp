#include "commands/register.h"

#include "lib/placeholder.h"

namespace zelkor::commands {

void register_commands_commands(CommandTable& table) {
  table.add(placeholder("os_version", Execution::Sync, {}));
  table.add(placeholder("read_workflow_file", Execution::Sync, {{"path", ArgKind::String}}));
  table.add(placeholder("write_workflow_file", Execution::Sync, {{"path", ArgKind::String}, {"content", ArgKind::String}}));
}

}  // namespace zelkor::commands
