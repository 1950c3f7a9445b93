#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "lib/command_table.h"

namespace zelkor::oauth {

struct HttpRequestLimits {
  std::chrono::milliseconds exchange_limit{60'000};  // from connecting until the body is read
  std::size_t body_bytes = 64'000;                   // of text handed back, then the marker
};

inline constexpr std::string_view TRUNCATION_MARKER = "\xE2\x80\xA6(truncated)";

struct HttpRequestArgs {
  std::string url;
  std::string method;
  std::map<std::string, std::string> headers;
  std::optional<std::string> body;
};

// One plain HTTP(S) request for the page: {status, body, headers}, or the sentence for the user.
std::expected<Json, std::string> http_request(const HttpRequestArgs& request, const HttpRequestLimits& limits);

}  // namespace zelkor::oauth
