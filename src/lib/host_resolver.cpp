/*
 * Resolves host names to numeric addresses, with a limit on how long the caller waits. The
 * blocking lookup runs on a detached thread, which leaves its answer in a shared Pending record
 * and signals it; the caller sleeps on that record until the answer or the deadline comes.
 * Failures come back as values that tell an unknown name from a timeout.
 */
#include "lib/host_resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace zelkor::net {

namespace {

using Answer = std::expected<std::vector<std::string>, std::string>;

// Shared by the waiting caller and the lookup thread, so whichever ends last frees it.
struct Pending {
  // Guards answer, which stays empty until the lookup has ended, whether it succeeded or failed.
  std::mutex mutex;
  std::condition_variable done;
  std::optional<Answer> answer;
};

}  // namespace

Answer SystemResolver::lookup(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // With no socket type set, getaddrinfo may list the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0) return std::unexpected(std::string(gai_strerror(rc)));
  std::vector<std::string> addresses;
  for (auto* entry = found; entry != nullptr; entry = entry->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = nullptr;
    if (entry->ai_family == AF_INET) {
      raw = &reinterpret_cast<sockaddr_in*>(entry->ai_addr)->sin_addr;
    } else if (entry->ai_family == AF_INET6) {
      raw = &reinterpret_cast<sockaddr_in6*>(entry->ai_addr)->sin6_addr;
    } else {
      continue;
    }
    if (inet_ntop(entry->ai_family, raw, text, sizeof text) == nullptr) continue;
    // Keeps the first of equal addresses, so the resolver's order is preserved.
    if (std::find(addresses.begin(), addresses.end(), text) == addresses.end()) addresses.emplace_back(text);
  }
  freeaddrinfo(found);
  // Reached when every entry was of another family or could not be turned into text.
  if (addresses.empty()) return std::unexpected(std::string("no address for this name"));
  return addresses;
}

std::expected<std::vector<std::string>, LookupError> resolve_before(std::shared_ptr<HostResolver> resolver,
                                                                    const std::string& host,
                                                                    std::chrono::steady_clock::time_point deadline) {
  auto not_found = [](Answer answer) -> std::expected<std::vector<std::string>, LookupError> {
    if (!answer) return std::unexpected(LookupError{LookupFailure::NotFound, std::move(answer.error())});
    return std::move(*answer);
  };
  auto pending = std::make_shared<Pending>();
  try {
    // Everything is captured by value because the thread may outlive this call and the caller's
    // host string.
    std::thread([pending, resolver, host] {
      auto answer = resolver->lookup(host);
      // Taken only after the lookup, since holding it during the lookup would keep the waiter from
      // returning at its deadline.
      std::lock_guard lock(pending->mutex);
      pending->answer = std::move(answer);
      pending->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return not_found(resolver->lookup(host));  // no thread to spare: the lookup runs here, unbounded
  }
  std::unique_lock lock(pending->mutex);
  // The predicate is checked before sleeping and again at the deadline, so an answer already
  // stored wins even if the deadline has passed, and a spurious wake-up goes back to waiting.
  if (!pending->done.wait_until(lock, deadline, [&] { return pending->answer.has_value(); })) {
    return std::unexpected(LookupError{LookupFailure::TimedOut, "the name lookup timed out"});
  }
  return not_found(std::move(*pending->answer));
}

}  // namespace zelkor::net
