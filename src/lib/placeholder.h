#pragma once

#include "lib/command_table.h"

namespace zelkor {

// A command whose subsystem is not built yet: its arguments are still read, then it says so.
inline CommandSpec placeholder(std::string name, Execution execution, std::vector<ArgSpec> args,
                               Queue queue = Queue::Pool) {
  std::string command = name;
  return CommandSpec{std::move(name), execution, std::move(args),
                     [command](const Json&, CommandEnv&) { return not_available(command); }, queue};
}

}  // namespace zelkor
