#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/command_table.h"

namespace zelkor::deploy_assets {

// The marker the front end writes after a successful dependency install: the app version and a line feed.
inline constexpr std::string_view VERSION_MARKER = ".zelkor-runtime-version";

// Copies `source` into `destination` recursively, skipping folders named "dist", "cdk.out" and
// "node_modules" at any depth. Files are replaced, files only in the destination stay.
std::expected<void, std::string> copy_tree(const std::filesystem::path& source,
                                           const std::filesystem::path& destination);

// The `prepare_deploy_workspace` handler: copies the shipped runtime of `target` into the data folder.
CommandResult prepare_deploy_workspace(const Json& args, CommandEnv& env);

}  // namespace zelkor::deploy_assets
