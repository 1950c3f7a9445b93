#include "process/register.h"

#include <csignal>
#include <memory>

#include "process/streamed_command.h"

namespace zelkor::process {

void register_process_commands(CommandTable& table) {
  // Writing to a child that has already exited must give an error, not end the app.
  std::signal(SIGPIPE, SIG_IGN);
  auto children = std::make_shared<ChildRegistry>();
  table.add(CommandSpec{
      "run_streamed_command",
      Execution::Async,
      {{"requestId", ArgKind::String},
       {"cwd", ArgKind::String},
       {"program", ArgKind::String},
       {"args", ArgKind::StringList},
       {"stdinData", ArgKind::OptionalString}},
      [children](const Json& args, CommandEnv& env) { return run_streamed_command(*children, args, env); }});
  table.on_shutdown([children] { children->shut_down(); });
}

}  // namespace zelkor::process
