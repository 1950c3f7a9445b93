#include "data/data_request.h"

#include "data/encoding.h"
#include "data/secrets.h"
#include "lib/redaction.h"
#include "lib/text_utf8.h"

namespace zelkor::data {

namespace {

Json response_json(RawResponse response, const Redaction& redaction) {
  auto byte_count = static_cast<std::uint64_t>(response.body.size());
  // Body first, then header values, as the redaction goes; the body is moved, not copied, where it can be, and
  // not read again when it was found to be UTF-8 as it arrived.
  std::string body =
      scrub(response.utf8 ? std::move(response.body) : text::make_valid_utf8(std::move(response.body)), redaction);
  Json headers = Json::object();
  for (const auto& [name, value] : response.headers) headers[name] = scrub(std::string_view(value), redaction);
  Json out = Json::object();
  // Room for every key first: growing an ordered object copies its values, the whole body among them.
  out.get_ref<Json::object_t&>().reserve(6);
  out["status"] = response.status;
  out["headers"] = std::move(headers);
  out["body"] = std::move(body);
  out["truncated"] = response.truncated;
  out["byteCount"] = byte_count;
  out["durationMs"] = response.duration_ms;
  return out;
}

CommandResult redacted_failure(const DataErrorDto& error, const Redaction& redaction) {
  return fail_data(error.kind, scrub(error.message, redaction));
}

}  // namespace

CommandResult run_data_request(const Json& args, CommandEnv& env, std::shared_ptr<net::HostResolver> resolver) {
  std::string connection_id = arg_optional_string(args, "connectionId").value_or("");
  auto secret_keys = arg_string_list(args, "secretKeys");
  std::optional<AuthDto> auth;
  if (const auto& raw = args["auth"]; !raw.is_null()) {
    auto read = read_auth(raw);
    if (!read) return fail(argument_error(DATA_REQUEST, "auth", read.error()));
    auth = std::move(*read);
  }
  auto request = read_data_request(args["request"]);
  if (!request) return fail(argument_error(DATA_REQUEST, "request", request.error()));

  // Its errors name secrets but hold no values, so they go back as they are.
  auto secrets = resolve_connection_secrets(env.secrets, connection_id, secret_keys);
  if (!secrets) return fail_data(secrets.error().kind, secrets.error().message);

  Redaction redaction;
  for (const auto& [name, value] : *secrets) redaction.add_secret(value);

  auto prepared = prepare_request(*request, auth, connection_id, *secrets);
  if (!prepared) return redacted_failure(prepared.error(), redaction);
  for (const auto& form : prepared->wire_forms) redaction.add_form(form);

  auto response = send_request(*prepared, std::move(resolver));
  if (!response) return redacted_failure(response.error(), redaction);
  return response_json(std::move(*response), redaction);
}

}  // namespace zelkor::data
