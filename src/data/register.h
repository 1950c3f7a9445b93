#pragma once

#include "lib/command_table.h"

namespace zelkor::data {

void register_data_commands(CommandTable& table);

}  // namespace zelkor::data
