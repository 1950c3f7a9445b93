/*
 * Declares the entry point that adds the OAuth commands with default limits.
 */
#pragma once

#include "lib/command_table.h"

namespace zelkor::oauth {

void register_oauth_commands(CommandTable& table);

}  // namespace zelkor::oauth
