#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/command_table.h"
#include "web_fetch/address_policy.h"
#include "web_fetch/resolver.h"

namespace zelkor::web_fetch {

struct WebFetchResponse {
  std::uint16_t status = 0;
  std::string final_url;
  std::optional<std::string> content_type;
  std::string body;
  bool truncated = false;
};

Json to_json(const WebFetchResponse& response);

inline constexpr std::uint64_t kDefaultByteCap = 1'048'576;
inline constexpr std::uint64_t kSmallestByteCap = 16'384;
inline constexpr std::uint64_t kLargestByteCap = 4'194'304;
inline constexpr int kMaxRedirects = 5;

// The cap on kept body bytes for a `maxBytes` argument (absent: the default; otherwise clamped).
std::size_t byte_cap(std::optional<std::uint64_t> max_bytes);

// Whether a Content-Type value names a media type that reads as text.
bool is_readable_content_type(std::string_view value);

// UTF-8 whatever the charset says; each malformed sequence becomes U+FFFD. A body cut at the cap loses the
// replacement characters at its very end, so a character split by the cut leaves no mark.
std::string decode_body(std::string_view bytes, bool truncated);

std::string default_user_agent();

// What a fetch may reach and how long it may take. The defaults are the production guard.
struct FetchOptions {
  AddressPolicy policy = is_public_ip;
  std::shared_ptr<net::HostResolver> resolver = std::make_shared<net::SystemResolver>();
  std::chrono::milliseconds limit{20'000};
  std::string user_agent = default_user_agent();
  // Told about every socket the client is allowed to open (tests watch where connections go).
  std::function<void(const IpAddress&)> on_connect;
};

// The whole command: cap, URL rules, at most six guarded requests, content type, capped body, decoding.
// Errors are the command's sentences.
std::expected<WebFetchResponse, std::string> web_fetch(std::string_view url, std::optional<std::uint64_t> max_bytes,
                                                       const FetchOptions& options = {});

// The `web_fetch` command bound to `options`.
CommandSpec web_fetch_command(FetchOptions options = {});

}  // namespace zelkor::web_fetch
