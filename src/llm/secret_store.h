#pragma once

#include "lib/command_table.h"

namespace zelkor::llm {

// The process-wide keychain-backed store; host modules read named secrets through it.
SecretReader& secret_reader();

}  // namespace zelkor::llm
