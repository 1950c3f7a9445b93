#include "web_fetch/resolver.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace zelkor::web_fetch {

namespace {

class SystemResolver : public Resolver {
 public:
  std::expected<std::vector<IpAddress>, std::string> lookup(const std::string& host, std::uint16_t port) override {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) return std::unexpected(std::string(gai_strerror(rc)));
    std::vector<IpAddress> addresses;
    for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next)
      if (auto address = from_sockaddr(entry->ai_addr)) addresses.push_back(*address);
    freeaddrinfo(found);
    return addresses;
  }
};

// Shared by the waiting caller and the lookup thread, so whichever ends last frees it.
struct Pending {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<std::expected<std::vector<IpAddress>, std::string>> result;
};

}  // namespace

std::shared_ptr<Resolver> system_resolver() {
  return std::make_shared<SystemResolver>();
}

std::expected<std::vector<IpAddress>, ResolveError> resolve_public(std::shared_ptr<Resolver> resolver,
                                                                   const AddressPolicy& policy, const std::string& host,
                                                                   std::uint16_t port, Clock::time_point deadline) {
  auto pending = std::make_shared<Pending>();
  std::thread([pending, resolver, host, port] {
    auto answer = resolver->lookup(host, port);
    std::lock_guard lock(pending->mutex);
    pending->result = std::move(answer);
    pending->done.notify_all();
  }).detach();

  std::unique_lock lock(pending->mutex);
  if (!pending->done.wait_until(lock, deadline, [&] { return pending->result.has_value(); }))
    return std::unexpected(ResolveError{ResolveFailure::TimedOut, ""});
  auto answer = std::move(*pending->result);
  lock.unlock();

  // The lookup's own error text says nothing useful to a user and may name internal resolvers.
  if (!answer || answer->empty())
    return std::unexpected(ResolveError{ResolveFailure::NotResolved, "Could not resolve " + host + "."});
  std::vector<IpAddress> unique;
  for (const auto& address : *answer) {
    if (!policy(address))
      return std::unexpected(ResolveError{ResolveFailure::NotPublic,
                                          host + " is a local or private address; only public web pages can be read."});
    if (std::find(unique.begin(), unique.end(), address) == unique.end()) unique.push_back(address);
  }
  return unique;
}

}  // namespace zelkor::web_fetch
