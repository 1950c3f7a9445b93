/*
 * Declares the function through which web fetch commands enter a CommandTable.
 */
#pragma once

#include "lib/command_table.h"

namespace zelkor::web_fetch {

void register_web_fetch_commands(CommandTable& table);

}  // namespace zelkor::web_fetch
