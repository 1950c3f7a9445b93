#include "mcp/register.h"

#include "lib/placeholder.h"

namespace zelkor::mcp {

void register_mcp_commands(CommandTable& table) {
  table.add(placeholder("mcp_connect", Execution::Sync, {{"serverId", ArgKind::String}, {"command", ArgKind::String}, {"args", ArgKind::StringList}, {"envKeys", ArgKind::StringList}, {"presetId", ArgKind::OptionalString}}, Queue::ToolServers));
  table.add(placeholder("mcp_call", Execution::Sync, {{"serverId", ArgKind::String}, {"name", ArgKind::String}, {"argumentsJson", ArgKind::String}}, Queue::ToolServers));
  table.add(placeholder("mcp_disconnect", Execution::Sync, {{"serverId", ArgKind::String}}, Queue::ToolServers));
  table.add(placeholder("get_mcp_bearer", Execution::Sync, {{"serverId", ArgKind::String}, {"authKey", ArgKind::String}, {"presetId", ArgKind::OptionalString}}, Queue::ToolServers));
}

}  // namespace zelkor::mcp
