/*
 * Fetches the model ids a provider offers and returns them as a sorted JSON array of strings
 * without repeats. The entry points check the provider or region, read the stored key and fill a
 * ListRequest. fetch_list then runs the transfer and turns a failure into one sentence with the
 * key scrubbed out, and read_model_list extracts ids from a successful body. The formats differ
 * only in a few field names and in how strictly a missing id is treated, so one reader serves them
 * all.
 */
#include "llm/model_lists.h"

#include <algorithm>
#include <set>

#include "lib/curl_stream.h"
#include "lib/redaction.h"
#include "lib/text.h"
#include "lib/text_utf8.h"
#include "llm/provider_endpoints.h"

namespace zelkor::llm {

using net::reason_phrase;
using net::run_transfer;
using net::TransferHandler;
using net::TransferOutcome;
using net::TransferRequest;
using net::TransferResult;

namespace {

constexpr std::size_t ERROR_TEXT_CHARACTERS = 300;
// 33,554,432 bytes. The sentence in fetch_list spells out "32 MiB" by hand, so change both
// together.
constexpr std::size_t LIST_BODY_LIMIT = 32 * 1024 * 1024;

// Refuses a document in which one object names the same field twice.
class DuplicateFieldCheck : public nlohmann::json_sax<Json> {
 public:
  std::string duplicate;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    // One set of names per open object, innermost last, so a repeat counts only within the same
    // object: {"a":{"a":1}} passes, {"a":1,"a":2} does not.
    m_keys.emplace_back();
    return true;
  }
  bool key(string_t& name) override {
    if (!m_keys.back().insert(name).second) {
      duplicate = name;
      // Returning false stops the parse and makes sax_parse return false. error() then tells a
      // repeated field from a syntax error by whether duplicate is empty.
      return false;
    }
    return true;
  }
  bool end_object() override {
    m_keys.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    m_error = error.what();
    return false;
  }
  std::string error() const { return duplicate.empty() ? m_error : "duplicate field '" + duplicate + "'"; }

 private:
  std::vector<std::set<std::string>> m_keys;
  std::string m_error;
};

struct FormatFields {
  std::string_view list;
  std::string_view id;
  // When true, one entry with a missing or null id fails the whole list; when false, that entry is
  // skipped.
  bool id_required;
};

FormatFields fields_of(ModelListFormat format) {
  switch (format) {
    case ModelListFormat::ProviderModels: return {"data", "id", false};
    case ModelListFormat::GeminiModels: return {"models", "name", false};
    case ModelListFormat::BedrockModels: return {"data", "id", true};
    case ModelListFormat::InferenceProfiles: return {"inferenceProfileSummaries", "inferenceProfileId", true};
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new format is not handled.
  return {"data", "id", false};
}

// std::unique removes only neighbouring repeats, so the sort must come first: b, a, b becomes a,
// b, b and then a, b. The order is by byte, which puts capitals before small letters.
std::vector<std::string> sorted_unique(std::vector<std::string> ids) {
  std::stable_sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

struct ListRequest {
  std::string label;         // names the provider in the sentences
  std::string failed_label;  // "<label> models" or "Bedrock inference-profiles"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  ModelListFormat format;
  std::string key;  // kept out of every sentence
};

// Failures are tested from the outside in: no answer, then an error status, then an oversized or
// broken body, then unreadable content. An error status therefore wins even when its body was cut
// short, and the sentence quotes whatever arrived.
CommandResult fetch_list(const ListRequest& list, const ModelCommandConfig& config) {
  TransferRequest request;
  request.url = list.url;
  request.headers = list.headers;
  request.connect_timeout_seconds = config.connect_timeout_seconds;
  request.idle_timeout_seconds = config.list_idle_timeout_seconds;
  std::string body;
  bool too_large = false;
  TransferHandler handler;
  handler.on_body = [&](std::string_view chunk) {
    // Tested before appending, so body never grows past the limit; a body of exactly the limit is
    // still accepted. The flag keeps the reason for the stop, which the false return alone cannot
    // tell.
    if (body.size() + chunk.size() > LIST_BODY_LIMIT) {
      too_large = true;
      return false;
    }
    body.append(chunk);
    return true;
  };
  TransferResult result = run_transfer(request, handler, nullptr);
  // The key in any form it takes on the wire: a provider may echo it, or its URL-encoded form, in an answer.
  const Redaction redaction({list.key});
  auto clean = [&](std::string text) { return scrub(std::move(text), redaction); };

  if (result.outcome == TransferOutcome::SendFailed) {
    return fail(clean("Could not reach " + list.label + ": " + result.error));
  }
  if (result.status < 200 || result.status > 299) {
    std::string status = std::to_string(result.status);
    if (auto phrase = reason_phrase(result.status); !phrase.empty()) status += " " + std::string(phrase);
    // The order matters: the bytes are made valid UTF-8, then scrubbed, then cut. Cutting first
    // could split a key at character 300 and leave a beginning that no longer matches the
    // redaction.
    std::string excerpt = text::first_characters(clean(text::make_valid_utf8(body)), ERROR_TEXT_CHARACTERS);
    return fail(clean(list.failed_label + " request failed (" + status + "): " + excerpt));
  }
  std::string parse_failure = "Could not parse the " + list.failed_label + " response: ";
  // Comes before the ReadFailed test so that the size is named as the cause when both hold.
  if (too_large) return fail(parse_failure + "the answer is larger than 32 MiB");
  if (result.outcome == TransferOutcome::ReadFailed) return fail(clean(parse_failure + result.error));
  auto ids = read_model_list(body, list.format);
  // The reader's error can quote the answer, for instance the name of a duplicate field, so it is
  // scrubbed too.
  if (!ids) return fail(clean(parse_failure + ids.error()));
  return Json(*ids);
}

// Serves both Bedrock lists; profiles selects the host, path, failure label and format together.
// The region is checked before the key is read, so a bad region is reported even when no key is
// stored.
CommandResult bedrock_list(const Json& args, CommandEnv& env, const ModelCommandConfig& config, bool profiles) {
  std::string region(text::trim_unicode(text::make_valid_utf8(arg_string(args, "region"))));
  if (region.empty()) return fail("Choose an AWS region first.");
  // The region becomes part of a host name: only a plain region name may.
  auto base = regional_endpoint(profiles ? config.endpoints.bedrock_control : config.endpoints.bedrock_models, region);
  if (!base) return fail("'" + region + "' is not an AWS region name.");
  auto stored = env.secrets.read_secret_value("bedrock");
  // Two layers: the outer one fails when the read itself failed, the inner one is empty when no
  // key is stored. Only after both tests may **stored be used.
  if (!stored) return fail(stored.error());
  if (!*stored) return fail("No Bedrock API key configured. Add one in Settings → API Keys.");
  ListRequest list;
  list.label = "Bedrock";
  list.failed_label = profiles ? "Bedrock inference-profiles" : "Bedrock models";
  list.url = *base + (profiles ? "/inference-profiles?typeEquals=SYSTEM_DEFINED&maxResults=1000" : "/v1/models");
  list.headers = {{"Authorization", "Bearer " + **stored}};
  list.format = profiles ? ModelListFormat::InferenceProfiles : ModelListFormat::BedrockModels;
  list.key = **stored;
  return fetch_list(list, config);
}

}  // namespace

std::expected<std::vector<std::string>, std::string> read_model_list(std::string_view body, ModelListFormat format) {
  DuplicateFieldCheck check;
  // The body is parsed twice because Json::parse silently accepts a repeated field and keeps one
  // value. This first pass rejects repeats as well as malformed text.
  if (!Json::sax_parse(body, &check)) return std::unexpected(check.error());
  // The false argument turns exceptions off, so a failure comes back as a discarded value.
  Json document = Json::parse(body, nullptr, false);
  if (document.is_discarded()) return std::unexpected(std::string("the answer is not JSON"));
  if (!document.is_object()) return std::unexpected(std::string("the answer is not a JSON object"));
  FormatFields fields = fields_of(format);
  std::vector<std::string> ids;
  auto list = document.find(fields.list);
  // A missing or null list counts as empty, not as a failure: both {} and {"data":null} give no
  // ids in a "data" format.
  if (list == document.end() || list->is_null()) return ids;
  if (!list->is_array()) return std::unexpected("field '" + std::string(fields.list) + "' is not a list");
  for (const Json& entry : *list) {
    if (!entry.is_object()) return std::unexpected("an entry of '" + std::string(fields.list) + "' is not an object");
    auto id = entry.find(fields.id);
    if (id == entry.end() || id->is_null()) {
      if (fields.id_required) return std::unexpected("an entry lacks the field '" + std::string(fields.id) + "'");
      continue;
    }
    if (!id->is_string()) return std::unexpected("field '" + std::string(fields.id) + "' is not a string");
    std::string value = id->get<std::string>();
    // Strips the 7 characters of "models/", so "models/abc" becomes "abc". This happens before
    // sorted_unique, which would otherwise keep both spellings of one id.
    if (format == ModelListFormat::GeminiModels && value.starts_with("models/")) value.erase(0, 7);
    ids.push_back(std::move(value));
  }
  return sorted_unique(std::move(ids));
}

// The key is looked up before the endpoint is chosen, so a valid provider without a models
// endpoint gets the missing-key sentence until a key is stored.
CommandResult list_provider_models(const Json& args, CommandEnv& env, const ModelCommandConfig& config) {
  std::string provider(text::trim_unicode(text::make_valid_utf8(arg_string(args, "provider"))));
  // Only a provider id names a keychain entry here, so the answer never tells about other secrets.
  if (auto valid = validate_provider(provider); !valid) return fail(valid.error());
  auto stored = env.secrets.read_secret_value(provider);
  if (!stored) return fail(stored.error());
  if (!*stored) return fail("No " + provider + " API key configured. Add one in Settings → API Keys.");
  // Refers into stored, which must stay alive and unchanged while key is in use.
  const std::string& key = **stored;
  const ProviderEndpoints& hosts = config.endpoints;

  ListRequest list;
  list.label = provider;
  list.failed_label = provider + " models";
  list.format = ModelListFormat::ProviderModels;
  list.key = key;
  if (provider == "anthropic") {
    list.url = hosts.anthropic + "/v1/models?limit=1000";
    list.headers = {{"x-api-key", key}, {"anthropic-version", "2023-06-01"}};
  } else if (provider == "openai") {
    list.url = hosts.openai + "/v1/models";
    list.headers = {{"Authorization", "Bearer " + key}};
  } else if (provider == "openrouter") {
    list.url = hosts.openrouter + "/api/v1/models";
    list.headers = {{"Authorization", "Bearer " + key}};
  } else if (provider == "gemini") {
    // Here the key travels in the URL rather than in a header. Unencoded, an '&' or '#' inside it
    // would end the parameter early.
    list.url = hosts.gemini + "/v1beta/models?key=" + text::percent_encode(key, text::PlusSign::Kept);
    list.format = ModelListFormat::GeminiModels;
  } else {
    return fail("Provider '" + provider + "' has no models endpoint.");
  }
  return fetch_list(list, config);
}

CommandResult list_bedrock_models(const Json& args, CommandEnv& env, const ModelCommandConfig& config) {
  return bedrock_list(args, env, config, false);
}

CommandResult list_bedrock_inference_profiles(const Json& args, CommandEnv& env, const ModelCommandConfig& config) {
  return bedrock_list(args, env, config, true);
}

}  // namespace zelkor::llm
