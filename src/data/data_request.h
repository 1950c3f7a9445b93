#pragma once

#include <memory>

#include "data/transport.h"
#include "lib/command_table.h"

namespace zelkor::data {

inline constexpr std::string_view DATA_REQUEST = "data_request";

// The data_request command: secrets from the keychain, one request, the answer with every secret redacted.
CommandResult run_data_request(const Json& args, CommandEnv& env, std::shared_ptr<net::HostResolver> resolver);

}  // namespace zelkor::data
