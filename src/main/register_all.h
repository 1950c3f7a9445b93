#pragma once

#include "lib/command_table.h"

namespace zelkor {

// Every command family of the application, in one table.
void register_all_commands(CommandTable& table);

// The command surface (names, execution kinds, argument keys and kinds) as committed in docs/.
Json command_surface(const CommandTable& table);

}  // namespace zelkor
