#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "web_fetch/address_policy.h"

namespace zelkor::web_fetch {

using Clock = std::chrono::steady_clock;

// A name lookup. It may block for as long as the system takes; callers bound it with a deadline.
class Resolver {
 public:
  virtual ~Resolver() = default;
  // Every address of `host`, or the lookup's error text.
  virtual std::expected<std::vector<IpAddress>, std::string> lookup(const std::string& host, std::uint16_t port) = 0;
};

// getaddrinfo with the system's configuration.
std::shared_ptr<Resolver> system_resolver();

enum class ResolveFailure { NotResolved, NotPublic, TimedOut };

struct ResolveError {
  ResolveFailure kind;
  std::string message;  // the command's sentence; empty for TimedOut (the caller words it)
};

// Looks `host` up on a helper thread, waiting no later than `deadline` (a lookup cannot be cancelled, so an
// abandoned one finishes on its own and its result is dropped). Every address must pass `policy`: one
// private address among public ones refuses the host. The list has no duplicates.
std::expected<std::vector<IpAddress>, ResolveError> resolve_public(std::shared_ptr<Resolver> resolver,
                                                                   const AddressPolicy& policy, const std::string& host,
                                                                   std::uint16_t port, Clock::time_point deadline);

}  // namespace zelkor::web_fetch
