/*
 * Lets a caller add the MCP commands to its command table.
 */
#pragma once

#include "lib/command_table.h"

namespace zelkor::mcp {

void register_mcp_commands(CommandTable& table);

}  // namespace zelkor::mcp
