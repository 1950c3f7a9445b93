#include "deploy_assets/register.h"

#include "lib/placeholder.h"

namespace zelkor::deploy_assets {

void register_deploy_assets_commands(CommandTable& table) {
  table.add(placeholder("prepare_deploy_workspace", Execution::Sync, {{"target", ArgKind::String}}));
}

}  // namespace zelkor::deploy_assets
