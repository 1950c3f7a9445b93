#include "data/register.h"

#include <memory>

#include "data/data_request.h"

namespace zelkor::data {

void register_data_commands(CommandTable& table) {
  std::shared_ptr<net::HostResolver> resolver = std::make_shared<net::SystemResolver>();
  table.add(CommandSpec{
      "data_request",
      Execution::Async,
      {{"connectionId", ArgKind::OptionalString},
       {"secretKeys", ArgKind::StringList},
       {"auth", ArgKind::OptionalObject},
       {"request", ArgKind::Object}},
      [resolver](const Json& args, CommandEnv& env) { return run_data_request(args, env, resolver); },
  });
}

}  // namespace zelkor::data
