#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "data/http_error.h"
#include "data/request.h"
#include "lib/host_resolver.h"

namespace zelkor::data {

inline constexpr int MAX_REDIRECTS = 10;

struct RawResponse {
  std::uint16_t status = 0;
  ResponseHeaders headers;
  std::string body;  // the kept bytes, at most the limit
  bool truncated = false;
  std::uint64_t duration_ms = 0;
  bool utf8 = false;  // the body is known to be UTF-8 already
};

// Sends the request and reads the answer up to its limit, all under its time-out. Each hop connects only to
// what `resolver` answers for its host (libcurl never looks a name up itself). Redirects are followed (at most
// MAX_REDIRECTS) except where they would take the connection's credentials to another origin: that redirect
// answer is returned as it is.
std::expected<RawResponse, DataErrorDto> send_request(const PreparedRequest& request,
                                                      std::shared_ptr<net::HostResolver> resolver);

}  // namespace zelkor::data
