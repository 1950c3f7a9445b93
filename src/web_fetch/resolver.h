#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "lib/host_resolver.h"
#include "web_fetch/address_policy.h"

namespace zelkor::web_fetch {

using Clock = std::chrono::steady_clock;

enum class ResolveFailure { NotResolved, NotPublic, TimedOut };

struct ResolveError {
  ResolveFailure kind;
  std::string message;  // the command's sentence; empty for TimedOut (the caller words it)
};

// Looks `host` up, waiting no later than `deadline` (an abandoned lookup finishes on its own and its result is
// dropped). Every address must pass `policy`: one private address among public ones refuses the host. The
// list has no duplicates.
std::expected<std::vector<IpAddress>, ResolveError> resolve_public(std::shared_ptr<net::HostResolver> resolver,
                                                                   const AddressPolicy& policy, const std::string& host,
                                                                   Clock::time_point deadline);

}  // namespace zelkor::web_fetch
