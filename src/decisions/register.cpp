#include "decisions/register.h"

#include <cstdlib>

#include "decisions/decision_proxy.h"

namespace zelkor::decisions {

void register_decisions_commands(CommandTable& table) {
  DecisionEndpoint endpoint;
#ifdef ZELKOR_TEST_HOOKS
  // The desktop suite points the proxy at a stand-in on this computer; any other address is ignored.
  if (const char* url = std::getenv("ZELKOR_TEST_DECISION_ENDPOINT"); url && *url) {
    if (auto base = loopback_base_url(url)) endpoint.base_url = *base;
  }
#endif
  register_decisions_commands(table, endpoint);
}

}  // namespace zelkor::decisions
