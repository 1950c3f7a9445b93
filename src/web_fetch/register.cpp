#include "web_fetch/register.h"

#include "lib/placeholder.h"

namespace zelkor::web_fetch {

void register_web_fetch_commands(CommandTable& table) {
  table.add(placeholder("web_fetch", Execution::Async, {{"url", ArgKind::String}, {"maxBytes", ArgKind::OptionalU64}}));
}

}  // namespace zelkor::web_fetch
