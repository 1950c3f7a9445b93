/*
 * Declares the call that adds the deploy workspace command to a table.
 */
#pragma once

#include "lib/command_table.h"

namespace zelkor::deploy_assets {

void register_deploy_assets_commands(CommandTable& table);

}  // namespace zelkor::deploy_assets
