#include "decisions/register.h"

#include "lib/placeholder.h"

namespace zelkor::decisions {

void register_decisions_commands(CommandTable& table) {
  table.add(placeholder("decision_evaluate", Execution::Async, {{"body", ArgKind::String}}));
}

}  // namespace zelkor::decisions
