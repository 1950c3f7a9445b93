#pragma once

#include "lib/command_table.h"
#include "mcp/session.h"

namespace zelkor::mcp {

// The four tool-server commands with the given waits and bounds (the app uses the defaults; tests shorten them).
void register_mcp_commands(CommandTable& table, const McpLimits& limits);

}  // namespace zelkor::mcp
