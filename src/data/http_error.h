#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <curl/curl.h>

#include "lib/data_error.h"
#include "lib/http_headers.h"
#include "lib/transfer_error.h"

namespace zelkor::data {

std::string timeout_message(std::uint64_t timeout_ms);

using net::transfer_error_kind;

// "Request failed (<kind>): <error>", or the deadline sentence for libcurl's time-out (the transfer's time-out
// is the command's deadline).
DataErrorDto classify_transfer_error(CURLcode code, std::string_view detail, std::uint64_t timeout_ms);

// A name lookup that failed before libcurl was involved (addresses are resolved by the host and pinned).
DataErrorDto name_lookup_error(std::string_view host, std::string_view reason);

}  // namespace zelkor::data
