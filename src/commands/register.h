/*
 * Declares the function that adds the version and workflow file commands.
 */
#pragma once

#include "lib/command_table.h"

namespace zelkor::commands {

void register_commands_commands(CommandTable& table);

}  // namespace zelkor::commands
