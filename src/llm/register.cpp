/*
 * Fills one command table with the model and secret commands.
 */
#include "llm/register.h"

namespace zelkor::llm {

void register_llm_commands(CommandTable& table) {
  register_model_commands(table);
  register_secret_commands(table);
}

}  // namespace zelkor::llm
