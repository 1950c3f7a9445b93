#pragma once

#include <string>
#include <string_view>

#include <curl/curl.h>

#include "lib/data_error.h"

namespace zelkor::net {

// Kind of a failed transfer by libcurl's own code. "dns", "tls" and "connect" come only from codes of the
// connect phase, so the caller may count on the request never having reached the server.
DataErrorKind transfer_error_kind(CURLcode code);

// libcurl's sentence for the code, with its detail (the error buffer) in parentheses when it adds something.
std::string transfer_error_text(CURLcode code, std::string_view detail);

// "Request failed (<kind>): " and the transfer_error_text.
std::string transfer_error_message(CURLcode code, std::string_view detail);

}  // namespace zelkor::net
