/*
 * Turns a host name into a list of distinct addresses that all satisfy the caller's policy, or
 * into one error. The lookup gets the deadline, then each answer is parsed, checked and added in
 * first-seen order.
 */
#include "web_fetch/resolver.h"

#include <algorithm>

namespace zelkor::web_fetch {

std::expected<std::vector<IpAddress>, ResolveError> resolve_public(std::shared_ptr<net::HostResolver> resolver,
                                                                   const AddressPolicy& policy, const std::string& host,
                                                                   Clock::time_point deadline) {
  auto answer = net::resolve_before(std::move(resolver), host, deadline);
  // Tested before the general failure check, which would otherwise report a timeout as
  // NotResolved.
  if (!answer && answer.error().failure == net::LookupFailure::TimedOut)
    return std::unexpected(ResolveError{ResolveFailure::TimedOut, ""});
  // The lookup's own error text says nothing useful to a user and may name internal resolvers.
  if (!answer || answer->empty())
    return std::unexpected(ResolveError{ResolveFailure::NotResolved, "Could not resolve " + host + "."});
  std::vector<IpAddress> unique;
  for (const auto& text : *answer) {
    auto address = parse_ip_literal(text);
    // Text that doesn't parse as an address counts as not public, so nothing unchecked reaches the
    // list.
    if (!address || !policy(*address))
      return std::unexpected(ResolveError{ResolveFailure::NotPublic,
                                          host + " is a local or private address; only public web pages can be read."});
    if (std::find(unique.begin(), unique.end(), *address) == unique.end()) unique.push_back(*address);
  }
  return unique;
}

}  // namespace zelkor::web_fetch
