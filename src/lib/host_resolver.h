#pragma once

// Name lookups for clients that pin where they connect: the host looks the name up, the caller checks the answer
// if it must, and libcurl is handed only those addresses (it never looks the name up itself).

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace zelkor::net {

// Turns a host name into addresses; tests stand in for the system's resolver.
class HostResolver {
 public:
  virtual ~HostResolver() = default;
  // Every address of `host` as numeric text (IPv6 without brackets), or the lookup's own error text. It may
  // block as long as the system takes: resolve_before bounds the wait.
  virtual std::expected<std::vector<std::string>, std::string> lookup(const std::string& host) = 0;
};

// getaddrinfo with the system's configuration; each address once.
class SystemResolver : public HostResolver {
 public:
  std::expected<std::vector<std::string>, std::string> lookup(const std::string& host) override;
};

enum class LookupFailure { NotFound, TimedOut };

struct LookupError {
  LookupFailure failure = LookupFailure::NotFound;
  std::string reason;  // the lookup's error text, or that it timed out
};

// The addresses of `host`, waiting no later than `deadline`. The lookup runs on a helper thread that shares the
// resolver: a lookup cannot be cancelled, so one that outlives the wait finishes on its own and is dropped.
std::expected<std::vector<std::string>, LookupError> resolve_before(std::shared_ptr<HostResolver> resolver,
                                                                    const std::string& host,
                                                                    std::chrono::steady_clock::time_point deadline);

}  // namespace zelkor::net
