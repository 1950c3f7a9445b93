#include "process/register.h"

#include "lib/placeholder.h"

namespace zelkor::process {

void register_process_commands(CommandTable& table) {
  table.add(placeholder("run_streamed_command", Execution::Async, {{"requestId", ArgKind::String}, {"cwd", ArgKind::String}, {"program", ArgKind::String}, {"args", ArgKind::StringList}, {"stdinData", ArgKind::OptionalString}}));
}

}  // namespace zelkor::process
