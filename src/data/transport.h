#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "data/http_error.h"
#include "data/request.h"

namespace zelkor::data {

// Turns a host name into addresses. The transfer connects only to what this answers (libcurl never looks a
// name up itself), so tests can stand in for the system's resolver.
class HostResolver {
 public:
  virtual ~HostResolver() = default;
  // Numeric addresses (IPv6 without brackets), or the reason the lookup failed.
  virtual std::expected<std::vector<std::string>, std::string> resolve(const std::string& host,
                                                                       std::chrono::milliseconds budget) = 0;
};

// getaddrinfo on a helper thread, given up when the budget runs out.
class SystemResolver : public HostResolver {
 public:
  std::expected<std::vector<std::string>, std::string> resolve(const std::string& host,
                                                               std::chrono::milliseconds budget) override;
};

inline constexpr int MAX_REDIRECTS = 10;

struct RawResponse {
  std::uint16_t status = 0;
  ResponseHeaders headers;
  std::string body;  // the kept bytes, at most the limit
  bool truncated = false;
  std::uint64_t duration_ms = 0;
};

// Sends the request and reads the answer up to its limit, all under its time-out. Redirects are followed
// (at most MAX_REDIRECTS) except where they would take the connection's credentials to another origin: that
// redirect answer is returned as it is.
std::expected<RawResponse, DataErrorDto> send_request(const PreparedRequest& request, HostResolver& resolver);

}  // namespace zelkor::data
