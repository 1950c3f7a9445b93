/*
 * Declares the entry point that adds the decision commands to a table.
 */
#pragma once

#include "lib/command_table.h"

namespace zelkor::decisions {

void register_decisions_commands(CommandTable& table);

}  // namespace zelkor::decisions
