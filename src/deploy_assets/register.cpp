/*
 * Binds the workspace command name to its handler, as a synchronous command with one string
 * argument.
 */
#include "deploy_assets/register.h"

#include "deploy_assets/workspace.h"

namespace zelkor::deploy_assets {

void register_deploy_assets_commands(CommandTable& table) {
  table.add(CommandSpec{
      "prepare_deploy_workspace", Execution::Sync, {{"target", ArgKind::String}}, prepare_deploy_workspace});
}

}  // namespace zelkor::deploy_assets
