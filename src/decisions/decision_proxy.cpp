/*
 * Forwards a JSON request to the decision service with the stored API key and hands back status,
 * headers and body. The body, the key and the address are checked in that order, and a failure in
 * any of them ends the call before anything is sent. Whatever returns from the network, an answer
 * or an error message, passes through redaction of the key first. A separate helper vets base URLs
 * that must stay on this computer.
 */
#include "decisions/decision_proxy.h"

#include "lib/data_error.h"
#include "lib/http_client.h"
#include "lib/http_headers.h"
#include "lib/redaction.h"
#include "lib/text.h"
#include "lib/text_utf8.h"
#include "lib/token_rules.h"

namespace zelkor::decisions {
namespace {

constexpr std::string_view USER_AGENT = "ZelkorAgentStudio/1.0 (https://zelkor.app)";

}  // namespace

std::optional<std::string> validate_body(std::string_view body) {
  // The size is checked first, so an oversized body is never parsed.
  if (body.size() > MAX_REQUEST_BYTES) {
    return "The Orvalis request is " + std::to_string(body.size()) + " bytes, over the " +
           std::to_string(MAX_REQUEST_BYTES) + " byte limit. Narrow the input with a state path.";
  }
  // The last argument turns exceptions off; bad input yields a discarded value instead.
  Json parsed = Json::parse(body, nullptr, false);
  if (parsed.is_discarded()) return std::string("The Orvalis request is not valid JSON.");
  if (!parsed.is_object()) return std::string("The Orvalis request must be a JSON object.");
  // Only presence is checked, in this order: {"model":null} passes for the model and is reported
  // for its missing "state".
  for (auto key : {"model", "state", "questions"}) {
    if (!parsed.contains(key)) return "The Orvalis request has no \"" + std::string(key) + "\".";
  }
  return std::nullopt;
}

CommandResult decision_evaluate(const std::string& body, SecretReader& secrets, const DecisionEndpoint& endpoint) {
  if (auto problem = validate_body(body)) return fail_data(DataErrorKind::Config, *problem);
  auto stored = secrets.read_secret_value(DECISION_KEY_ENTRY);
  if (!stored) return fail_data(DataErrorKind::Config, stored.error());
  // A failed read was reported above. An absent entry becomes an empty key here and shares the
  // message for a blank one.
  const std::string key(stored->has_value() ? text::trim_ascii(**stored) : std::string_view());
  if (key.empty()) {
    return fail_data(DataErrorKind::Config,
                     "No Kestrova API key is configured for Orvalis. Add one in Settings \xE2\x86\x92 API keys.");
  }
  // Control characters other than tab would corrupt the Authorization header. The unsigned type
  // matters: with a signed char, bytes from 128 up would be negative and fail the test for being
  // below 32.
  for (unsigned char c : key) {
    if ((c < 32 && c != '\t') || c == 127) {
      return fail_data(DataErrorKind::Config, "The stored Kestrova API key contains invalid characters.");
    }
  }
  if (!net::may_carry_bearer(endpoint.base_url)) {
    return fail_data(DataErrorKind::Config, "The decision service address must use https.");
  }

  net::HttpRequest request{
      .method = "POST",
      .url = endpoint.base_url + std::string(DECISION_PATH),
      .headers = {{"Content-Type", "application/json"},
                  {"Accept", "application/json"},
                  {"User-Agent", std::string(USER_AGENT)},
                  {"Authorization", "Bearer " + key}},
      .body = body,
      .timeout = endpoint.timeout,
      // The key goes to the decision endpoint alone: a redirect is handed back as it is, never followed.
      .redirects = net::Redirects::refuse(),
      // The rest is never shown: reading stops instead of holding it.
      .body_cap = MAX_RESPONSE_BYTES,
  };
  auto response = net::send_http(request);
  const Redaction redaction({key});
  if (!response) {
    if (response.error().at == net::FailedAt::Setup) {
      return fail_data(DataErrorKind::Config, "Could not build the HTTP client: out of memory");
    }
    return fail_data(response.error().kind(), scrub(response.error().message(), redaction));
  }
  // Any HTTP status counts as success here, 401 included. The body is repaired before it goes into
  // JSON, because the byte cap can split a character.
  return Json{{"status", response->status},
              {"headers", collect_headers(response->headers, redaction)},
              {"body", scrub(text::make_valid_utf8(std::move(response->body)), redaction)}};
}

std::optional<std::string> loopback_base_url(std::string_view url) {
  std::string_view rest = url;
  std::string_view scheme;
  for (std::string_view candidate : {"http://", "https://"}) {
    if (rest.starts_with(candidate)) scheme = candidate;
  }
  if (scheme.empty()) return std::nullopt;
  rest.remove_prefix(scheme.size());
  // DECISION_PATH starts with a slash, so one kept here would be doubled when the two are joined.
  if (rest.ends_with('/')) rest.remove_suffix(1);
  const std::size_t colon = rest.find(':');
  const std::string_view host = rest.substr(0, colon);
  if (host.empty() || host.find_first_of("/?#@[]") != std::string_view::npos || !net::is_loopback_host(host)) {
    return std::nullopt;
  }
  if (colon != std::string_view::npos) {
    const std::string_view port = rest.substr(colon + 1);
    // Digits only, so "80/v1" is refused here, as the path follows the colon.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) {
      return std::nullopt;
    }
  }
  return std::string(scheme) + std::string(rest);
}

void register_decisions_commands(CommandTable& table, const DecisionEndpoint& endpoint) {
  table.add(CommandSpec{"decision_evaluate",
                        Execution::Async,
                        {{"body", ArgKind::String}},
                        [endpoint](const Json& args, CommandEnv& env) {
                          return decision_evaluate(arg_string(args, "body"), env.secrets, endpoint);
                        }});
}

}  // namespace zelkor::decisions
