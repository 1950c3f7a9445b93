#include "decisions/register.h"

#include "decisions/decision_proxy.h"

namespace zelkor::decisions {

void register_decisions_commands(CommandTable& table) {
  register_decisions_commands(table, DecisionEndpoint{});
}

}  // namespace zelkor::decisions
