#include "oauth/register.h"

#include "lib/placeholder.h"

namespace zelkor::oauth {

void register_oauth_commands(CommandTable& table) {
  table.add(placeholder("http_request", Execution::Async, {{"url", ArgKind::String}, {"method", ArgKind::String}, {"headers", ArgKind::StringMap}, {"body", ArgKind::OptionalString}}));
  table.add(placeholder("oauth_loopback_start", Execution::Sync, {{"preferredPort", ArgKind::OptionalU16}}));
  table.add(placeholder("oauth_loopback_wait", Execution::Async, {{"listenerId", ArgKind::String}}));
  table.add(placeholder("oauth_loopback_cancel", Execution::Sync, {{"listenerId", ArgKind::String}}));
}

}  // namespace zelkor::oauth
