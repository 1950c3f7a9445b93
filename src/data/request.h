#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/secrets.h"
#include "lib/command_table.h"
#include "lib/data_error.h"
#include "lib/http_client.h"

namespace zelkor::data {

inline constexpr std::uint64_t DEFAULT_TIMEOUT_MS = 30000;
inline constexpr std::uint64_t MIN_TIMEOUT_MS = 1000;
inline constexpr std::uint64_t MAX_TIMEOUT_MS = 300000;
inline constexpr std::uint64_t DEFAULT_RESPONSE_LIMIT = 4194304;
// The kept body is held in memory, so a caller's limit is capped well below what would exhaust it.
inline constexpr std::uint64_t MAX_RESPONSE_LIMIT = 64ull * 1024 * 1024;
inline constexpr std::string_view OAUTH_TOKEN_SECRET = "accessToken";
inline constexpr std::string_view AUTHORIZATION = "authorization";

struct DataRequestDto {
  std::string url;
  std::string method;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  std::optional<std::string> body_encoding;
  std::optional<std::uint64_t> timeout_ms;
  std::optional<std::uint64_t> max_response_bytes;
  // The connection's base URL: its credentials go to this origin (scheme, host, port) and nowhere else.
  std::optional<std::string> connection_base_url;
};

enum class AuthMode {
  None,
  Bearer,
  Basic,
  BasicToken,
  Header,
  Query,
  OAuth2ClientCredentials,
  OAuth2Refresh,
  AwsSigV4
};

struct AuthDto {
  AuthMode mode = AuthMode::None;
  std::string secret_key;           // bearer, header, query
  std::string user_secret_key;      // basic
  std::string password_secret_key;  // basic
  std::string token_secret_key;     // basic-token
  std::string header;               // header
  std::optional<std::string> prefix;
  std::string param;  // query
};

std::expected<DataRequestDto, std::string> read_data_request(const Json& value);
std::expected<AuthDto, std::string> read_auth(const Json& value);

std::uint64_t effective_timeout_ms(std::optional<std::uint64_t> requested);
std::uint64_t effective_response_limit(std::optional<std::uint64_t> requested);

struct Header {
  std::string name;
  std::string value;
};

// Case-insensitive header names; a later value replaces an earlier one under the same name.
class HeaderMap {
 public:
  void set(std::string name, std::string value);
  const std::string* find(std::string_view name) const;
  void remove(std::string_view name);
  const std::vector<Header>& entries() const { return m_entries; }

 private:
  std::vector<Header> m_entries;
};

// Stricter than net::valid_header_value: no control byte but tab, and no DEL.
bool valid_header_value(std::string_view value);

std::expected<HeaderMap, DataErrorDto> header_map(const std::vector<std::pair<std::string, std::string>>& headers);

// A request ready to send: every check passed, credentials in place.
struct PreparedRequest {
  std::string method;
  std::string url;
  HeaderMap headers;
  std::optional<std::string> body;
  std::uint64_t timeout_ms = DEFAULT_TIMEOUT_MS;
  std::uint64_t response_limit = DEFAULT_RESPONSE_LIMIT;
  // Set when the request carries the connection's credentials: redirects then stay on this origin.
  std::optional<net::Origin> credential_origin;
  // Forms of the secrets that the request puts on the wire besides the raw values (Basic token, encoded query
  // value); redacted from the answer like the values themselves.
  std::vector<std::string> wire_forms;
};

// Method, URL, caller headers, authentication, limits and body, in this order: the first failing step decides.
std::expected<PreparedRequest, DataErrorDto> prepare_request(const DataRequestDto& request,
                                                             const std::optional<AuthDto>& auth,
                                                             std::string_view connection_id, const SecretMap& secrets);

}  // namespace zelkor::data
