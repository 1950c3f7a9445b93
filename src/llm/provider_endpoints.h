#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zelkor::llm {

// The eight provider ids the host knows, compared byte for byte.
bool is_known_provider(std::string_view provider);
// Nothing, or "Unknown provider '<provider>'.".
std::expected<void, std::string> validate_provider(std::string_view provider);

// Scheme, host (lower case, IPv6 without brackets) and port of a URL; nothing when it does not parse.
struct Origin {
  std::string scheme;
  std::string host;
  long port = 0;
};
std::optional<Origin> parse_origin(std::string_view url);

// Where provider keys may go. An origin is "scheme://host[:port]"; "{region}" inside the host stands for an
// AWS region name; the word "loopback" means any address of this machine (the local daemons' default).
struct ProviderEndpoints {
  // Streams: the endpoint of each provider that `llm_proxy_stream` may send that provider's key to.
  std::map<std::string, std::string, std::less<>> stream;
  // Model lists.
  std::string anthropic;
  std::string openai;
  std::string openrouter;
  std::string gemini;
  std::string bedrock_models;   // the OpenAI-style model list of a region
  std::string bedrock_control;  // the control plane of a region (inference profiles)
  // Test builds: provider -> the loopback origin that its endpoint's requests go to instead.
  std::map<std::string, std::string, std::less<>> stand_ins;

  // The public API hosts of the providers.
  static ProviderEndpoints defaults();
};

// True when the key of `provider` may be sent to `url`: its origin is the provider's configured endpoint.
bool key_may_go_to(const ProviderEndpoints& endpoints, std::string_view provider, std::string_view url);

// Where a request of `provider` to `url` goes: to the provider's stand-in, with the same path and query, when it
// has one and `url` is on its endpoint; otherwise to `url` itself.
std::string destination(const ProviderEndpoints& endpoints, std::string_view provider, std::string_view url);

// The endpoints with the loopback stand-ins that a test build reads from ZELKOR_TEST_PROVIDER_ENDPOINT_<PROVIDER>
// (e.g. ZELKOR_TEST_PROVIDER_ENDPOINT_ANTHROPIC=http://127.0.0.1:8080); an address that is not loopback is
// ignored with a log line. Other builds return the endpoints as they are.
ProviderEndpoints with_test_stand_ins(ProviderEndpoints endpoints);

// An endpoint with "{region}" filled in; nothing when the region is not a plain AWS region name.
std::optional<std::string> regional_endpoint(std::string_view pattern, std::string_view region);
bool is_region_name(std::string_view region);

}  // namespace zelkor::llm
