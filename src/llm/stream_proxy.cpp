/*
 * Forwards one model request to its provider and turns the answer into events: "line" events while
 * text arrives, then a closing "done" or "error". A key placeholder in the URL or headers is
 * replaced by the stored key only after the destination has been checked. The transfer callbacks
 * record status, error text and unfinished lines in shared locals, which are judged once
 * run_transfer returns. Failures before the stream is registered are returned as command failures;
 * later ones arrive as events, and the command returns null.
 */
#include "llm/stream_proxy.h"

#include <map>

#include "lib/cancel_registry.h"
#include "lib/curl_stream.h"
#include "lib/line_splitter.h"
#include "lib/redaction.h"
#include "lib/text_utf8.h"
#include "llm/stream_text.h"

namespace zelkor::llm {

using net::run_transfer;
using net::TransferHandler;
using net::TransferOutcome;
using net::TransferRequest;
using net::TransferResult;
using net::valid_header_name;
using net::valid_header_value;

namespace {

constexpr std::size_t ERROR_TEXT_CHARACTERS = 300;
// Enough of an error body for its first 300 characters; the rest is not read.
constexpr std::size_t ERROR_BODY_LIMIT = 64 * 1024;

// ACTIVE_STREAMS: request id -> the stream's cancel signal.
net::CancelRegistry& streams() {
  // Built on first use and shared by the process, so a cancel finds the signal that proxy_stream
  // opened.
  static net::CancelRegistry instance;
  return instance;
}

// Without `data` the field is left out altogether, as for "done".
void emit(CommandEnv& env, const std::string& id, std::string_view kind, std::optional<std::string> data) {
  Json payload = {{"requestId", id}, {"kind", kind}};
  if (data) payload["data"] = std::move(*data);
  env.events.emit(LLM_STREAM_EVENT, std::move(payload));
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    // Continues behind the inserted text, so a replacement that contains `from` is not replaced
    // again. `from` must not be empty, as it would match at every position.
    at += to.size();
  }
}

std::string origin_text(std::string_view url) {
  auto origin = parse_origin(url);
  if (!origin) return "an address that could not be read";
  // A colon in the host means IPv6, which needs brackets to set the port apart: "::1" with port
  // 8080 becomes "[::1]:8080".
  std::string host = origin->host.find(':') != std::string::npos ? "[" + origin->host + "]" : origin->host;
  return "'" + origin->scheme + "://" + host + ":" + std::to_string(origin->port) + "'";
}

}  // namespace

CommandResult proxy_stream(const Json& args, CommandEnv& env, const ModelCommandConfig& config) {
  const std::string id = arg_string(args, "requestId");
  const std::string provider = arg_string(args, "provider");
  std::string url = arg_string(args, "url");
  std::map<std::string, std::string> headers = arg_string_map(args, "headers");

  if (auto valid = validate_provider(provider); !valid) return fail(valid.error());

  // Without a placeholder the keychain is not read and `key` stays empty.
  bool needs_key = url.find(KEY_PLACEHOLDER) != std::string::npos;
  for (const auto& [name, value] : headers) {
    if (needs_key) break;
    needs_key = value.find(KEY_PLACEHOLDER) != std::string::npos;
  }

  std::string key;
  if (needs_key) {
    // Checked before the keychain is read: a key only ever travels to its own provider.
    if (!key_may_go_to(config.endpoints, provider, url)) {
      return fail("The " + provider + " API key is only sent to " + provider + "'s own endpoint, not to " +
                  origin_text(url) + ".");
    }
    auto stored = env.secrets.read_secret_value(provider);
    if (!stored) return fail(stored.error());
    if (!*stored) return fail("No API key configured for " + provider + ". Add one in Settings.");
    key = **stored;
    replace_all(url, KEY_PLACEHOLDER, key);
    for (auto& [name, value] : headers) replace_all(value, KEY_PLACEHOLDER, key);
    // Checked again because the inserted key is now part of the URL and may change how it is
    // parsed. This message leaves the origin out.
    if (!key_may_go_to(config.endpoints, provider, url)) {
      return fail("The " + provider + " API key is only sent to " + provider + "'s own endpoint.");
    }
  }

  TransferRequest request;
  request.method = "POST";
  request.url = destination(config.endpoints, provider, url);
  request.body = arg_string(args, "body");
  request.connect_timeout_seconds = config.connect_timeout_seconds;
  request.idle_timeout_seconds = config.stream_idle_timeout_seconds;
  // Only noted here and reported as an event once the stream is open. With several bad headers,
  // the last in name order is reported.
  std::optional<std::string> bad_header;
  for (const auto& [name, value] : headers) {
    if (!valid_header_name(name))
      bad_header = "invalid header name";
    else if (!valid_header_value(value))
      bad_header = "invalid value of header '" + name + "'";
    request.headers.emplace_back(name, value);
  }

  // From here on each exit must close this id with the same signal.
  auto signal = streams().open(id);

  // The key in any form it takes on the wire: a provider may echo it in an error or a stream line.
  const Redaction redaction({key});
  auto say = [&](std::string_view kind, std::optional<std::string> data = std::nullopt) {
    if (data) data = scrub(std::move(*data), redaction);
    emit(env, id, kind, std::move(data));
  };

  if (bad_header) {
    say("error", "Request failed: " + *bad_header);
    streams().close(id, signal);
    return Json(nullptr);
  }

  long status = 0;
  bool head = false;
  std::string error_body;
  LineSplitter splitter;
  bool line_too_long = false;
  // A status of 0, before any head has arrived, does not count as success.
  auto success = [&] { return status >= 200 && status <= 299; };

  TransferHandler handler;
  handler.on_head = [&](long code, long long) {
    status = code;
    head = true;
  };
  handler.on_body = [&](std::string_view chunk) {
    if (!success()) {
      // Takes only what still fits: with 65000 bytes held, 536 more. The inner min keeps the
      // unsigned subtraction from wrapping.
      error_body.append(chunk.substr(0, ERROR_BODY_LIMIT - std::min(ERROR_BODY_LIMIT, error_body.size())));
      return error_body.size() < ERROR_BODY_LIMIT;
    }
    if (signal->cancelled()) return false;
    for (const auto& raw : splitter.feed(chunk)) {
      if (std::string line = stream_line(raw); !line.empty()) say("line", std::move(line));
    }
    // Measured after the feed, so complete lines from this chunk have already been sent.
    line_too_long = splitter.pending_size() > MAX_LINE_BYTES;
    return !line_too_long;
  };
  // A cancel before the head does not abort the request: a failed status is still reported when it comes.
  handler.should_stop = [&] { return signal->cancelled() && head && success(); };

  TransferResult result = run_transfer(request, handler, signal.get());

  // The order matters: a full error body or an overlong line also stops the transfer, so both are
  // tested before Stopped, which would report "done".
  if (result.outcome == TransferOutcome::SendFailed) {
    say("error", "Request failed: " + result.error);
  } else if (!success()) {
    // Scrubbed before the cut to 300 characters; a key lying across the cut would otherwise
    // survive in part.
    std::string body_text = scrub(text::make_valid_utf8(error_body), redaction);
    say("error", provider + " request failed (" + std::to_string(status) +
                     "): " + text::first_characters(body_text, ERROR_TEXT_CHARACTERS));
  } else if (line_too_long) {
    say("error", "Stream interrupted: a line of the answer is longer than " +
                     std::to_string(MAX_LINE_BYTES / (1024 * 1024)) + " MiB");
  } else if (result.outcome == TransferOutcome::ReadFailed) {
    say("error", "Stream interrupted: " + result.error);
  } else if (result.outcome == TransferOutcome::Stopped) {
    say("done");
  } else {
    // The last line may lack a line break, so what the splitter still holds is sent before "done".
    std::string rest = text::make_valid_utf8(splitter.finish());
    if (auto trimmed = text::trim_unicode(rest); !trimmed.empty()) say("line", std::string(trimmed));
    say("done");
  }
  streams().close(id, signal);
  return Json(nullptr);
}

void cancel_stream(std::string_view request_id) {
  // Reaches the signal that proxy_stream holds; that call still sends the closing event and closes
  // the entry.
  streams().cancel(request_id);
}

void cancel_all_streams() {
  streams().cancel_all();
}

std::size_t active_stream_count() {
  return streams().size();
}

}  // namespace zelkor::llm
