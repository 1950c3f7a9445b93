#include "decisions/decision_proxy.h"

#include <memory>
#include <mutex>
#include <vector>

#include <curl/curl.h>

#include "decisions/text.h"
#include "lib/data_error.h"
#include "lib/http_headers.h"
#include "lib/text_utf8.h"
#include "lib/token_rules.h"
#include "lib/transfer_error.h"

namespace zelkor::decisions {
namespace {

constexpr std::string_view USER_AGENT = "ZelkorAgentStudio/1.0 (https://zelkor.app)";

void ensure_curl_ready() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  std::vector<std::pair<std::string, std::string>> headers;  // of the latest head, in arrival order
  bool head_complete = false;
  std::string body;
  bool cut = false;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    transfer->headers.clear();
    transfer->head_complete = false;
  } else if (trim(line).empty()) {
    transfer->head_complete = true;
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    transfer->headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view chunk(data, size * count);
  auto room = MAX_RESPONSE_BYTES - transfer->body.size();
  if (chunk.size() > room) {
    transfer->body.append(chunk.substr(0, room));
    transfer->cut = true;  // the rest is never shown: stop reading instead of holding it
    return 0;
  }
  transfer->body.append(chunk);
  return chunk.size();
}

CommandResult transfer_error(CURLcode code, std::string_view detail, const std::string& key) {
  return fail_data(net::transfer_error_kind(code), redact_secrets(net::transfer_error_message(code, detail), {key}));
}

}  // namespace

std::optional<std::string> validate_body(std::string_view body) {
  if (body.size() > MAX_REQUEST_BYTES) {
    return "The Orvalis request is " + std::to_string(body.size()) + " bytes, over the " +
           std::to_string(MAX_REQUEST_BYTES) + " byte limit. Narrow the input with a state path.";
  }
  Json parsed = Json::parse(body, nullptr, false);
  if (parsed.is_discarded()) return std::string("The Orvalis request is not valid JSON.");
  if (!parsed.is_object()) return std::string("The Orvalis request must be a JSON object.");
  for (auto key : {"model", "state", "questions"}) {
    if (!parsed.contains(key)) return "The Orvalis request has no \"" + std::string(key) + "\".";
  }
  return std::nullopt;
}

CommandResult decision_evaluate(const std::string& body, SecretReader& secrets, const DecisionEndpoint& endpoint) {
  if (auto problem = validate_body(body)) return fail_data(DataErrorKind::Config, *problem);
  auto stored = secrets.read_secret_value(DECISION_KEY_ENTRY);
  if (!stored) return fail_data(DataErrorKind::Config, stored.error());
  const std::string key(stored->has_value() ? trim(**stored) : std::string_view());
  if (key.empty()) {
    return fail_data(DataErrorKind::Config,
                     "No Kestrova API key is configured for Orvalis. Add one in Settings \xE2\x86\x92 API keys.");
  }
  const std::string authorization = "Authorization: Bearer " + key;
  for (unsigned char c : authorization) {
    if ((c < 32 && c != '\t') || c == 127) {
      return fail_data(DataErrorKind::Config, "The stored Kestrova API key contains invalid characters.");
    }
  }
  if (!net::may_carry_bearer(endpoint.base_url)) {
    return fail_data(DataErrorKind::Config, "The decision service address must use https.");
  }

  ensure_curl_ready();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
  if (!easy) return fail_data(DataErrorKind::Config, "Could not build the HTTP client: out of memory");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
  for (const std::string& line :
       {std::string("Content-Type: application/json"), std::string("Accept: application/json"),
        "User-Agent: " + std::string(USER_AGENT), authorization, std::string("Expect:")}) {
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  }
  const std::string url = endpoint.base_url + std::string(DECISION_PATH);
  Transfer transfer;
  char detail[CURL_ERROR_SIZE] = {0};
  CURL* handle = easy.get();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  // The key goes to the decision endpoint alone: a redirect is handed back as it is, never followed.
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(endpoint.timeout.count()));
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);

  CURLcode code = curl_easy_perform(handle);
  if (code != CURLE_OK && !(transfer.cut && code == CURLE_WRITE_ERROR)) return transfer_error(code, detail, key);
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  return Json{{"status", status},
              {"headers", collect_headers(transfer.headers, {key})},
              {"body", redact_secrets(text::make_valid_utf8(transfer.body), {key})}};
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
