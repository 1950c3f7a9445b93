#pragma once

#include "lib/command_table.h"

namespace zelkor::llm {

// Model streaming and model lists, plus the keychain commands (the secret store lives here too).
void register_llm_commands(CommandTable& table);
void register_model_commands(CommandTable& table);
void register_secret_commands(CommandTable& table);

}  // namespace zelkor::llm
