#pragma once

#include "lib/command_table.h"

namespace zelkor::sql {

// sql_query {connectionId?, secretKeys, request}: one statement, typed rows as JSON, secrets redacted.
CommandResult sql_query(const Json& args, CommandEnv& env);

}  // namespace zelkor::sql
