#include "data/request.h"

#include "data/encoding.h"
#include "lib/http_headers.h"
#include "lib/text.h"

namespace zelkor::data {

namespace {

std::expected<std::optional<std::string>, std::string> optional_text(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return std::unexpected(std::string(key) + " must be a string or null");
  return std::optional<std::string>{it->get<std::string>()};
}

std::expected<std::string, std::string> required_text(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::unexpected(std::string("missing ") + key);
  if (!it->is_string()) return std::unexpected(std::string(key) + " must be a string");
  return it->get<std::string>();
}

std::expected<std::optional<std::uint64_t>, std::string> optional_u64(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::uint64_t>{};
  if (it->is_number_unsigned()) return std::optional<std::uint64_t>{it->get<std::uint64_t>()};
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    return std::optional<std::uint64_t>{static_cast<std::uint64_t>(it->get<std::int64_t>())};
  }
  return std::unexpected(std::string(key) + " must be a non-negative whole number or null");
}

std::expected<void, DataErrorDto> set_sensitive(HeaderMap& map, std::string_view name, std::string value) {
  if (!net::valid_header_name(name))
    return std::unexpected(config_error("Invalid header name '" + std::string(name) + "'."));
  if (!valid_header_value(value)) {
    return std::unexpected(config_error("Invalid value for header '" + std::string(name) + "'."));
  }
  map.set(std::string(name), std::move(value));
  return {};
}

std::string connection_sentence(std::string_view id, std::string_view rest) {
  std::string text = "Connection \"";
  text.append(id).append("\" ").append(rest);
  return text;
}

// D6: a connection's credentials leave only for the origin of its base URL.
std::expected<net::Origin, DataErrorDto> credential_origin(const DataRequestDto& request, std::string_view url,
                                                           std::string_view id) {
  auto target = net::origin_of(url);
  std::string target_text = target ? target->text() : std::string(url);
  auto base_text = request.connection_base_url ? text::trim_ascii(*request.connection_base_url) : std::string_view{};
  if (base_text.empty()) {
    return std::unexpected(config_error(
        connection_sentence(id, "declares no base URL, so its credentials are not sent to " + target_text + ".")));
  }
  auto base = net::origin_of(base_text);
  if (!base) {
    return std::unexpected(config_error(
        connection_sentence(id, "has a base URL that is not an http or https URL, so its credentials are not sent.")));
  }
  if (!target || !(*target == *base)) {
    return std::unexpected(config_error(connection_sentence(
        id, "sends its credentials only to " + base->text() + "; the request to " + target_text + " was refused.")));
  }
  return *base;
}

bool carries_credentials(AuthMode mode) {
  return mode != AuthMode::None && mode != AuthMode::AwsSigV4;
}

}  // namespace

std::expected<DataRequestDto, std::string> read_data_request(const Json& value) {
  if (!value.is_object()) return std::unexpected("request must be an object");
  DataRequestDto dto;
  auto url = required_text(value, "url");
  if (!url) return std::unexpected(url.error());
  dto.url = std::move(*url);
  auto method = required_text(value, "method");
  if (!method) return std::unexpected(method.error());
  dto.method = std::move(*method);
  if (auto it = value.find("headers"); it != value.end() && !it->is_null()) {
    if (!it->is_object()) return std::unexpected("headers must be an object of strings");
    for (const auto& [name, header_value] : it->items()) {
      if (!header_value.is_string()) return std::unexpected("headers." + name + " must be a string");
      dto.headers.emplace_back(name, header_value.get<std::string>());
    }
  }
  auto body = optional_text(value, "body");
  if (!body) return std::unexpected(body.error());
  dto.body = std::move(*body);
  auto encoding = optional_text(value, "bodyEncoding");
  if (!encoding) return std::unexpected(encoding.error());
  dto.body_encoding = std::move(*encoding);
  auto timeout = optional_u64(value, "timeoutMs");
  if (!timeout) return std::unexpected(timeout.error());
  dto.timeout_ms = *timeout;
  auto limit = optional_u64(value, "maxResponseBytes");
  if (!limit) return std::unexpected(limit.error());
  dto.max_response_bytes = *limit;
  auto base = optional_text(value, "connectionBaseUrl");
  if (!base) return std::unexpected(base.error());
  dto.connection_base_url = std::move(*base);
  return dto;
}

std::expected<AuthDto, std::string> read_auth(const Json& value) {
  if (!value.is_object()) return std::unexpected("auth must be an object or null");
  auto mode = required_text(value, "mode");
  if (!mode) return std::unexpected(mode.error());
  AuthDto auth;
  auto need = [&](const char* key, std::string& out) -> std::expected<void, std::string> {
    auto text = required_text(value, key);
    if (!text) return std::unexpected("auth mode " + *mode + ": " + text.error());
    out = std::move(*text);
    return {};
  };
  std::expected<void, std::string> ok;
  if (*mode == "none") {
    auth.mode = AuthMode::None;
  } else if (*mode == "bearer") {
    auth.mode = AuthMode::Bearer;
    ok = need("secretKey", auth.secret_key);
  } else if (*mode == "basic") {
    auth.mode = AuthMode::Basic;
    ok = need("userSecretKey", auth.user_secret_key);
    if (ok) ok = need("passwordSecretKey", auth.password_secret_key);
  } else if (*mode == "basic-token") {
    auth.mode = AuthMode::BasicToken;
    ok = need("tokenSecretKey", auth.token_secret_key);
  } else if (*mode == "header") {
    auth.mode = AuthMode::Header;
    ok = need("header", auth.header);
    if (ok) ok = need("secretKey", auth.secret_key);
    if (ok) {
      auto prefix = optional_text(value, "prefix");
      if (!prefix) return std::unexpected("auth mode header: " + prefix.error());
      auth.prefix = std::move(*prefix);
    }
  } else if (*mode == "query") {
    auth.mode = AuthMode::Query;
    ok = need("param", auth.param);
    if (ok) ok = need("secretKey", auth.secret_key);
  } else if (*mode == "oauth2-client-credentials") {
    auth.mode = AuthMode::OAuth2ClientCredentials;
  } else if (*mode == "oauth2-refresh") {
    auth.mode = AuthMode::OAuth2Refresh;
  } else if (*mode == "aws-sigv4") {
    auth.mode = AuthMode::AwsSigV4;
  } else {
    return std::unexpected("unknown auth mode '" + *mode +
                           "': expected none, bearer, basic, basic-token, header, query, oauth2-client-credentials, "
                           "oauth2-refresh or aws-sigv4");
  }
  if (!ok) return std::unexpected(ok.error());
  return auth;
}

std::uint64_t effective_timeout_ms(std::optional<std::uint64_t> requested) {
  if (!requested || *requested == 0) return DEFAULT_TIMEOUT_MS;
  return std::clamp(*requested, MIN_TIMEOUT_MS, MAX_TIMEOUT_MS);
}

std::uint64_t effective_response_limit(std::optional<std::uint64_t> requested) {
  if (!requested || *requested == 0) return DEFAULT_RESPONSE_LIMIT;
  return std::min(*requested, MAX_RESPONSE_LIMIT);
}

void HeaderMap::set(std::string name, std::string value) {
  remove(name);
  m_entries.push_back({std::move(name), std::move(value)});
}

const std::string* HeaderMap::find(std::string_view name) const {
  auto key = text::ascii_lower(name);
  for (const auto& entry : m_entries) {
    if (text::ascii_lower(entry.name) == key) return &entry.value;
  }
  return nullptr;
}

void HeaderMap::remove(std::string_view name) {
  auto key = text::ascii_lower(name);
  std::erase_if(m_entries, [&](const Header& entry) { return text::ascii_lower(entry.name) == key; });
}

bool valid_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

std::expected<HeaderMap, DataErrorDto> header_map(const std::vector<std::pair<std::string, std::string>>& headers) {
  HeaderMap map;
  for (const auto& [raw_name, value] : headers) {
    auto name = text::trim_ascii(raw_name);
    if (name.empty()) continue;
    // Authorization comes only from the connection's auth settings.
    if (text::ascii_lower(name) == AUTHORIZATION) continue;
    if (!net::valid_header_name(name)) {
      return std::unexpected(config_error("Invalid header name '" + std::string(name) + "'."));
    }
    if (!valid_header_value(value)) {
      return std::unexpected(config_error("Invalid value for header '" + std::string(name) + "'."));
    }
    map.set(std::string(name), value);
  }
  return map;
}

std::expected<PreparedRequest, DataErrorDto> prepare_request(const DataRequestDto& request,
                                                             const std::optional<AuthDto>& auth, std::string_view id,
                                                             const SecretMap& secrets) {
  PreparedRequest out;
  out.method = text::ascii_upper(text::trim_ascii(request.method));
  if (!net::is_http_token(out.method)) {
    return std::unexpected(config_error("Unsupported HTTP method '" + request.method + "'."));
  }
  out.url = std::string(text::trim_ascii(request.url));
  if (!out.url.starts_with("http://") && !out.url.starts_with("https://")) {
    return std::unexpected(config_error("Unsupported URL '" + out.url + "'."));
  }
  auto headers = header_map(request.headers);
  if (!headers) return std::unexpected(headers.error());
  out.headers = std::move(*headers);

  if (auth) {
    if (auth->mode == AuthMode::AwsSigV4) {
      return std::unexpected(config_error(connection_sentence(
          id, "requires AWS SigV4 signing, which this host cannot apply to an HTTP Request step.")));
    }
    if (carries_credentials(auth->mode)) {
      auto origin = credential_origin(request, out.url, id);
      if (!origin) return std::unexpected(origin.error());
      out.credential_origin = *origin;
    }
    auto secret = [&](std::string_view name) { return secret_of(id, secrets, name); };
    std::expected<void, DataErrorDto> applied;
    switch (auth->mode) {
      case AuthMode::None:
      case AuthMode::AwsSigV4: break;
      case AuthMode::Bearer: {
        auto value = secret(auth->secret_key);
        if (!value) return std::unexpected(value.error());
        applied = set_sensitive(out.headers, AUTHORIZATION, "Bearer " + *value);
        break;
      }
      case AuthMode::Basic: {
        auto user = secret(auth->user_secret_key);
        if (!user) return std::unexpected(user.error());
        auto password = secret(auth->password_secret_key);
        if (!password) return std::unexpected(password.error());
        std::string pair = *user + ":" + *password;
        std::string token = text::base64_encode(pair);
        if (pair.size() >= MIN_REDACTED_SECRET_BYTES) out.wire_forms.push_back(token);
        applied = set_sensitive(out.headers, AUTHORIZATION, "Basic " + token);
        break;
      }
      case AuthMode::BasicToken: {
        auto token = secret(auth->token_secret_key);
        if (!token) return std::unexpected(token.error());
        applied = set_sensitive(out.headers, AUTHORIZATION, "Basic " + *token);
        break;
      }
      case AuthMode::Header: {
        auto name = text::trim_ascii(auth->header);
        if (name.empty()) {
          return std::unexpected(
              config_error(connection_sentence(id, "uses header auth but declares no header name.")));
        }
        auto value = secret(auth->secret_key);
        if (!value) return std::unexpected(value.error());
        applied = set_sensitive(out.headers, name, auth->prefix.value_or("") + *value);
        break;
      }
      case AuthMode::Query: {
        auto name = text::trim_ascii(auth->param);
        if (name.empty()) {
          return std::unexpected(
              config_error(connection_sentence(id, "uses query auth but declares no parameter name.")));
        }
        auto value = secret(auth->secret_key);
        if (!value) return std::unexpected(value.error());
        auto encoded = encode_once(*value);
        if (value->size() >= MIN_REDACTED_SECRET_BYTES && encoded != *value) out.wire_forms.push_back(encoded);
        out.url = place_query_param(out.url, name, *value);
        break;
      }
      case AuthMode::OAuth2ClientCredentials:
      case AuthMode::OAuth2Refresh: {
        // The host runs no token grant: the caller keeps a current token under "accessToken".
        auto value = secret(OAUTH_TOKEN_SECRET);
        if (!value) return std::unexpected(value.error());
        applied = set_sensitive(out.headers, AUTHORIZATION, "Bearer " + *value);
        break;
      }
    }
    if (!applied) return std::unexpected(applied.error());
  }

  out.timeout_ms = effective_timeout_ms(request.timeout_ms);
  out.response_limit = effective_response_limit(request.max_response_bytes);
  if (request.body) {
    if (request.body_encoding && *request.body_encoding == "base64") {
      auto bytes = base64_decode(*request.body);
      if (!bytes) return std::unexpected(config_error(bytes.error()));
      out.body = std::move(*bytes);
    } else {
      out.body = *request.body;
    }
  }
  return out;
}

}  // namespace zelkor::data
