/*
 * Declares the entry point that adds the process commands to a table.
 */
#pragma once

#include "lib/command_table.h"

namespace zelkor::process {

void register_process_commands(CommandTable& table);

}  // namespace zelkor::process
