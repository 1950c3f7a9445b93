/*
 * Adds one entry to the command table that ties the name sql_query to its argument kinds,
 * asynchronous execution and handler.
 */
#include "sql/register.h"

#include "sql/sql_query.h"

namespace zelkor::sql {

void register_sql_commands(CommandTable& table) {
  table.add(CommandSpec{
      "sql_query",
      Execution::Async,
      {{"connectionId", ArgKind::OptionalString}, {"secretKeys", ArgKind::StringList}, {"request", ArgKind::Object}},
      sql_query});
}

}  // namespace zelkor::sql
