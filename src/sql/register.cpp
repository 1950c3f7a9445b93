#include "sql/register.h"

#include "lib/placeholder.h"

namespace zelkor::sql {

void register_sql_commands(CommandTable& table) {
  table.add(placeholder("sql_query", Execution::Async, {{"connectionId", ArgKind::OptionalString}, {"secretKeys", ArgKind::StringList}, {"request", ArgKind::Object}}));
}

}  // namespace zelkor::sql
