#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace zelkor::process {

// Checks a streamed command against the commands the deploy workspace runs, and gives the argument list
// to start it with. Only "npm" and "npx" run; npm only installs the workspace's dependencies, and npx only
// runs the deploy tools' own sub-commands, always with "--no" so that it never fetches a package that the
// workspace has not installed.
std::expected<std::vector<std::string>, std::string> allowed_arguments(std::string_view program,
                                                                       const std::vector<std::string>& args);

}  // namespace zelkor::process
