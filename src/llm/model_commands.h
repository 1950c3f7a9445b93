#pragma once

#include "lib/command_table.h"
#include "llm/provider_endpoints.h"

namespace zelkor::llm {

// Where the model commands send requests and how long they wait; tests point these at local servers.
struct ModelCommandConfig {
  ProviderEndpoints endpoints = ProviderEndpoints::defaults();
  long connect_timeout_seconds = 30;
  // A reasoning model or a cold local model may think for minutes before its first byte.
  long stream_idle_timeout_seconds = 300;
  long list_idle_timeout_seconds = 60;
};

// The five model commands with the given configuration (register_model_commands uses the defaults).
void add_model_commands(CommandTable& table, const ModelCommandConfig& config);

}  // namespace zelkor::llm
