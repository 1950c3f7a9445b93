/*
 * Declares the entry point that adds the ollama commands to a table.
 */
#pragma once

#include "lib/command_table.h"

namespace zelkor::ollama {

void register_ollama_commands(CommandTable& table);

}  // namespace zelkor::ollama
