#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <curl/curl.h>

#include "lib/data_error.h"

namespace zelkor::data {

std::string timeout_message(std::uint64_t timeout_ms);

// Kind of a failed transfer by libcurl's own code. "dns", "tls" and "connect" come only from codes of the
// connect phase, so the caller may count on the request never having reached the server.
DataErrorKind transfer_error_kind(CURLcode code);

// "Request failed (<kind>): <error>", or the deadline sentence for libcurl's time-out (the transfer's time-out
// is the command's deadline).
DataErrorDto classify_transfer_error(CURLcode code, std::string_view detail, std::uint64_t timeout_ms);

// A name lookup that failed before libcurl was involved (addresses are resolved by the host and pinned).
DataErrorDto name_lookup_error(std::string_view host, std::string_view reason);

using ResponseHeaders = std::map<std::string, std::string>;

// Lower-case names; values with a byte other than tab or 0x20-0x7E left out; repeats joined with ", ".
ResponseHeaders collect_headers(const std::vector<std::pair<std::string, std::string>>& headers);

}  // namespace zelkor::data
