/*
 * Declares the call that adds the SQL command to a command table.
 */
#pragma once

#include "lib/command_table.h"

namespace zelkor::sql {

void register_sql_commands(CommandTable& table);

}  // namespace zelkor::sql
