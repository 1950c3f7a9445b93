#include "data/register.h"

#include "lib/placeholder.h"

namespace zelkor::data {

void register_data_commands(CommandTable& table) {
  table.add(placeholder("data_request", Execution::Async, {{"connectionId", ArgKind::OptionalString}, {"secretKeys", ArgKind::StringList}, {"auth", ArgKind::OptionalObject}, {"request", ArgKind::Object}}));
}

}  // namespace zelkor::data
