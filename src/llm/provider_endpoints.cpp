#include "llm/provider_endpoints.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include <curl/curl.h>

#include "lib/text.h"

namespace zelkor::llm {
namespace {

// with_test_stand_ins walks this list too, so an id added here also gains an environment setting.
constexpr std::array<std::string_view, 8> PROVIDERS = {"openai",   "gemini",   "ollama",    "bedrock",
                                                       "lmstudio", "kestrova", "anthropic", "openrouter"};
constexpr std::string_view REGION = "{region}";

long default_port(std::string_view scheme) {
  return scheme == "https" ? 443 : scheme == "http" ? 80 : 0;
}

// Expects an Origin from parse_origin: the comparisons rely on a lower-case host and on "::1"
// without its brackets.
bool is_loopback(const Origin& origin) {
  if (origin.scheme != "http" && origin.scheme != "https") return false;
  const std::string& host = origin.host;
  if (host == "localhost" || host == "::1") return true;
  // 127.0.0.0/8, written as a dotted quad.
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  std::size_t start = 0;
  // The "<=" gives a trailing dot its own empty part, so "127.0.0.1." is refused instead of
  // passing with four parts.
  while (start <= host.size()) {
    std::size_t dot = host.find('.', start);
    std::string_view part =
        std::string_view(host).substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    // The length and digit checks must come before std::stoi, which throws on text without a
    // number or on a number out of range. In "127.0.0.1.evil.example" the fifth part, "evil", ends
    // the loop here.
    if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), ::isdigit) ||
        std::stoi(std::string(part)) > 255) {
      return false;
    }
    ++parts;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  // Short forms are refused: "127.1" has only two parts.
  return parts == 4;
}

// A pattern takes one of three forms: the word "loopback", a fixed origin that must match in
// scheme, host and port, or an origin with "{region}" in its host.
bool origin_matches(std::string_view pattern, const Origin& actual) {
  if (pattern == "loopback") return is_loopback(actual);
  std::string text(pattern);
  std::size_t region_at = text.find(REGION);
  if (region_at == std::string::npos) {
    auto expected = parse_origin(text);
    return expected && expected->scheme == actual.scheme && expected->host == actual.host &&
           expected->port == actual.port;
  }
  // Check scheme and port on a copy with a stand-in region, then the host piece by piece.
  std::string probe = text;
  // The plain word keeps the braces out of the URL parser; the host of this copy is not compared.
  probe.replace(region_at, REGION.size(), "region");
  auto expected = parse_origin(probe);
  if (!expected || expected->scheme != actual.scheme || expected->port != actual.port) return false;
  std::size_t scheme_end = text.find("://");
  if (scheme_end == std::string::npos) return false;
  std::string host_pattern = text::ascii_lower(text.substr(scheme_end + 3));
  std::size_t host_end = host_pattern.find_first_of(":/");
  if (host_end != std::string::npos) host_pattern.resize(host_end);
  std::size_t at = host_pattern.find(REGION);
  if (at == std::string::npos) return false;
  std::string prefix = host_pattern.substr(0, at), suffix = host_pattern.substr(at + REGION.size());
  const std::string& host = actual.host;
  // The host must be longer than both ends together: this leaves at least one character for the
  // region and keeps prefix and suffix from overlapping.
  if (host.size() <= prefix.size() + suffix.size() || !host.starts_with(prefix) || !host.ends_with(suffix))
    return false;
  // For "bedrock-runtime.eu-west-1.amazonaws.com" the middle is "eu-west-1". A region name has no
  // dots, so extra host labels cannot slip in here.
  return is_region_name(std::string_view(host).substr(prefix.size(), host.size() - prefix.size() - suffix.size()));
}

// The part of a URL that names the server: everything before the first "/", "?", "#" or "\" after "://".
std::string_view authority_prefix(std::string_view url) {
  std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return url;
  std::size_t end = url.find_first_of("/?#\\", scheme_end + 3);
  // When no such character follows, end is npos and the whole URL is returned.
  return url.substr(0, end);
}

#ifdef ZELKOR_TEST_HOOKS
// "scheme://host:port" of a loopback address; nothing for any other.
std::optional<std::string> loopback_origin(std::string_view value) {
  auto origin = parse_origin(value);
  if (!origin || !is_loopback(*origin)) return std::nullopt;
  std::string host = origin->host.find(':') != std::string::npos ? "[" + origin->host + "]" : origin->host;
  return origin->scheme + "://" + host + ":" + std::to_string(origin->port);
}
#endif

}  // namespace

bool is_known_provider(std::string_view provider) {
  return std::find(PROVIDERS.begin(), PROVIDERS.end(), provider) != PROVIDERS.end();
}

std::expected<void, std::string> validate_provider(std::string_view provider) {
  if (is_known_provider(provider)) return {};
  return std::unexpected("Unknown provider '" + std::string(provider) + "'.");
}

// The flags stay 0, so libcurl does not guess a scheme and a text without one gives nothing.
std::optional<Origin> parse_origin(std::string_view url) {
  CURLU* handle = curl_url();
  if (handle == nullptr) return std::nullopt;
  // libcurl needs a terminated string, which a string_view does not promise.
  std::string text(url);
  std::optional<Origin> origin;
  if (curl_url_set(handle, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      Origin found;
      found.scheme = text::ascii_lower(scheme);
      found.host = text::ascii_lower(host);
      if (found.host.size() >= 2 && found.host.front() == '[' && found.host.back() == ']') {
        found.host = found.host.substr(1, found.host.size() - 2);
      }
      found.port = default_port(found.scheme);
      // libcurl reports a port here only when the URL spells one out; otherwise the scheme's
      // default stays.
      if (curl_url_get(handle, CURLUPART_PORT, &port, 0) == CURLUE_OK) found.port = std::atol(port);
      origin = found;
    }
    // Each string from curl_url_get belongs to the caller. Those that were not fetched are still
    // null, which curl_free accepts.
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(handle);
  return origin;
}

ProviderEndpoints ProviderEndpoints::defaults() {
  ProviderEndpoints endpoints;
  endpoints.stream = {
      {"anthropic", "https://api.anthropic.com"},
      {"openai", "https://api.openai.com"},
      {"openrouter", "https://openrouter.ai"},
      {"gemini", "https://generativelanguage.googleapis.com"},
      {"bedrock", "https://bedrock-runtime.{region}.amazonaws.com"},
      {"kestrova", "https://api.kestrova.com"},
      // The local daemons take no key by default; one stored for them stays on this machine.
      {"ollama", "loopback"},
      {"lmstudio", "loopback"},
  };
  endpoints.anthropic = "https://api.anthropic.com";
  endpoints.openai = "https://api.openai.com";
  endpoints.openrouter = "https://openrouter.ai";
  endpoints.gemini = "https://generativelanguage.googleapis.com";
  endpoints.bedrock_models = "https://bedrock-mantle.{region}.api.aws";
  endpoints.bedrock_control = "https://bedrock.{region}.amazonaws.com";
  return endpoints;
}

bool key_may_go_to(const ProviderEndpoints& endpoints, std::string_view provider, std::string_view url) {
  auto entry = endpoints.stream.find(provider);
  if (entry == endpoints.stream.end()) return false;
  std::string_view authority = authority_prefix(url);
  // Must run before parsing, while the placeholder can still be seen in the text.
  if (authority.find("{{") != std::string_view::npos) return false;  // the key would name the server
  auto origin = parse_origin(authority);
  if (!origin || !origin_matches(entry->second, *origin)) return false;
  // The client parses the whole URL: it must see the same server.
  auto whole = parse_origin(url);
  return !whole || (whole->scheme == origin->scheme && whole->host == origin->host && whole->port == origin->port);
}

std::string destination(const ProviderEndpoints& endpoints, std::string_view provider, std::string_view url) {
  auto stand_in = endpoints.stand_ins.find(provider);
  if (stand_in == endpoints.stand_ins.end() || !key_may_go_to(endpoints, provider, url)) return std::string(url);
  return stand_in->second + std::string(url.substr(authority_prefix(url).size()));
}

ProviderEndpoints with_test_stand_ins(ProviderEndpoints endpoints) {
#ifdef ZELKOR_TEST_HOOKS
  for (std::string_view provider : PROVIDERS) {
    const std::string name = "ZELKOR_TEST_PROVIDER_ENDPOINT_" + text::ascii_upper(provider);
    const char* value = std::getenv(name.c_str());
    // An empty variable counts as not set and is passed over without a log line.
    if (value == nullptr || *value == '\0') continue;
    auto origin = loopback_origin(value);
    if (!origin) {
      // Names the setting, not its value: a mistyped address may carry credentials.
      std::fprintf(stderr, "%s is not a loopback address and is ignored\n", name.c_str());
      continue;
    }
    endpoints.stand_ins.insert_or_assign(std::string(provider), *origin);
    // The model list addresses are separate fields that do not pass through the stand_ins map
    // here, so they are overwritten as well.
    if (provider == "anthropic") endpoints.anthropic = *origin;
    if (provider == "openai") endpoints.openai = *origin;
    if (provider == "openrouter") endpoints.openrouter = *origin;
    if (provider == "gemini") endpoints.gemini = *origin;
    // Without "{region}" in it, regional_endpoint returns this address unchanged for any valid
    // region.
    if (provider == "bedrock") endpoints.bedrock_models = endpoints.bedrock_control = *origin;
  }
#endif
  return endpoints;
}

// Checks only the form, not whether such a region exists. Upper case is refused.
bool is_region_name(std::string_view region) {
  return !region.empty() && region.size() <= 32 && region.front() != '-' && region.back() != '-' &&
         std::all_of(region.begin(), region.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

std::optional<std::string> regional_endpoint(std::string_view pattern, std::string_view region) {
  // The region is checked even when the pattern has no placeholder, so a malformed one gives
  // nothing in either case.
  if (!is_region_name(region)) return std::nullopt;
  std::string text(pattern);
  std::size_t at = text.find(REGION);
  if (at == std::string::npos) return text;
  text.replace(at, REGION.size(), region);
  return text;
}

}  // namespace zelkor::llm
