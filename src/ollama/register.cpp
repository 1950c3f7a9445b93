/*
 * Passes the table on with a configuration obtained once per registration call.
 */
#include "ollama/register.h"

#include "ollama/daemon_commands.h"

namespace zelkor::ollama {

void register_ollama_commands(CommandTable& table) {
  add_ollama_commands(table, OllamaConfig::from_environment());
}

}  // namespace zelkor::ollama
