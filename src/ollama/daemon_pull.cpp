/*
 * Asks the daemon to pull a model and turns its streamed answer into events under the caller's
 * request id. pull_model registers a cancel signal, runs the transfer and feeds the body through a
 * line splitter, where progress_text makes the text for each usable line. The ending is then
 * chosen in a fixed order: cancelled, failed, done. Each ending closes the registry entry, and
 * that registry is the one link between a running pull and the cancel functions.
 */
#include <algorithm>
#include <memory>

#include "lib/cancel_registry.h"
#include "lib/line_splitter.h"
#include "lib/text_utf8.h"
#include "ollama/daemon_shared.h"

namespace zelkor::ollama {

using net::TransferOutcome;
using net::TransferResult;

namespace {

// The daemon's progress lines are short; text this long without a line feed is not the daemon talking.
constexpr std::size_t PROGRESS_LINE_LIMIT = 1024 * 1024;

// ACTIVE_PULLS: request id -> the pull's cancel signal.
net::CancelRegistry& pulls() {
  // Built on first use, and C++ makes that first use safe from several threads at once.
  static net::CancelRegistry instance;
  return instance;
}

// What the daemon's answer said while it streamed.
struct PullReading {
  long status = 0;
  LineSplitter splitter;
  std::optional<std::string> daemon_error;
  bool line_too_long = false;
};

// What ended a pull that did not finish: the text of its error event and the rejection.
struct PullFailure {
  std::string event;
  std::string message;
};

// Picks the reason to report, or nothing when the pull finished. The order matters: without a sent
// request there is no status, and a failed status makes on_body stop the transfer itself. What the
// handlers noted comes before ReadFailed, so the precise reason wins over the transfer's general
// error.
std::optional<PullFailure> pull_failure(const TransferResult& result, const PullReading& reading) {
  if (result.outcome == TransferOutcome::SendFailed) {
    std::string text = "Pull request failed: " + result.error;
    return PullFailure{text, text};
  }
  if (!success(reading.status)) {
    return PullFailure{"HTTP " + status_text(reading.status), "Pull failed: HTTP " + status_text(reading.status)};
  }
  if (reading.daemon_error) return PullFailure{*reading.daemon_error, "Pull failed: " + *reading.daemon_error};
  if (reading.line_too_long) {
    std::string text = "Stream error: a progress line is longer than 1 MiB";
    return PullFailure{text, text};
  }
  if (result.outcome == TransferOutcome::ReadFailed) {
    std::string text = "Stream error: " + result.error;
    return PullFailure{text, text};
  }
  return std::nullopt;
}

}  // namespace

CommandResult pull_model(const Json& args, CommandEnv& env, const OllamaConfig& config) {
  const std::string id = arg_string(args, "requestId");
  const std::string model = arg_string(args, "model");
  std::string base = arg_optional_string(args, "baseUrl").value_or(config.default_base_url);

  // From here on each way out has to close this entry, or the id would stay counted as an active
  // pull.
  auto signal = pulls().open(id);

  net::TransferRequest request;
  request.method = "POST";
  request.url = base + "/api/pull";
  request.headers = {{"Content-Type", "application/json"}};
  // Invalid UTF-8 in the model name is replaced instead of making dump throw.
  request.body = Json{{"name", model}}.dump(-1, ' ', false, Json::error_handler_t::replace);
  request.connect_timeout_seconds = config.connect_timeout_seconds;
  request.idle_timeout_seconds = config.idle_timeout_seconds;

  PullReading reading;
  net::TransferHandler handler;
  handler.on_head = [&](long code, long long) { reading.status = code; };
  handler.on_body = [&](std::string_view chunk) {
    if (!success(reading.status) || signal->cancelled()) return false;  // a failed status's body is not read
    // A chunk may end in the middle of a line; the splitter keeps that rest for the next call.
    for (const auto& raw : reading.splitter.feed(chunk)) {
      std::string line = text::make_valid_utf8(raw);
      if (line.empty()) continue;
      // With exceptions turned off, a malformed line gives a discarded value that is no object.
      // progress_text then yields nothing for it, and the pull goes on.
      Json document = Json::parse(line, nullptr, false);
      // The daemon reports a failed pull as a line with "error" and then ends the body.
      if (document.is_object() && document.contains("error") && document["error"].is_string()) {
        reading.daemon_error = document["error"].get<std::string>();
        return false;
      }
      if (auto text = progress_text(line)) emit(env, id, "progress", *text);
    }
    // Measured after the complete lines were taken out, so it concerns just the unfinished one.
    // Exactly 1 MiB still passes.
    reading.line_too_long = reading.splitter.pending_size() > PROGRESS_LINE_LIMIT;
    return !reading.line_too_long;
  };
  // A cancel takes effect at once, also while the daemon sends nothing.
  handler.should_stop = [&] { return signal->cancelled(); };

  TransferResult result = net::run_transfer(request, handler, signal.get());
  // Checked before the failures, since a cancel also cuts the transfer short and would otherwise
  // be reported as an error. A cancelled pull counts as resolved, not rejected.
  if (signal->cancelled()) {
    emit(env, id, "progress", "Cancelled.");
    emit(env, id, "done");
    pulls().close(id, signal);
    return Json(nullptr);
  }
  if (auto failure = pull_failure(result, reading)) {
    emit(env, id, "error", std::move(failure->event));
    pulls().close(id, signal);
    return fail(std::move(failure->message));
  }
  emit(env, id, "done");
  pulls().close(id, signal);
  return Json(nullptr);
}

void cancel_pull(std::string_view id) {
  pulls().cancel(id);
}

void cancel_all_pulls() {
  pulls().cancel_all();
}

// Counts the registered pulls; it returns to zero when each of them has closed its entry.
std::size_t active_pull_count() {
  return pulls().size();
}

// No value means that the line gives no event, while an empty text is still a result: an object
// without "status" and numbers gives "".
std::optional<std::string> progress_text(std::string_view line) {
  Json document = Json::parse(line, nullptr, false);
  if (!document.is_object()) return std::nullopt;
  std::string status;
  if (auto it = document.find("status"); it != document.end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    status = it->get<std::string>();
  }
  // Tells three cases apart: missing or null is an empty number, an unsigned number is its value,
  // and anything else, such as -1 or a string, is an error that drops the whole line.
  auto number = [&](const char* name) -> std::expected<std::optional<std::uint64_t>, bool> {
    auto it = document.find(name);
    if (it == document.end() || it->is_null()) return std::optional<std::uint64_t>{};
    if (!it->is_number_unsigned()) return std::unexpected(false);
    return std::optional<std::uint64_t>{it->get<std::uint64_t>()};
  };
  auto completed = number("completed");
  auto total = number("total");
  if (!completed || !total) return std::nullopt;
  // A total of 0 would divide by zero, so such a line keeps its status without a percentage.
  if (*completed && *total && **total != 0) {
    double share = static_cast<double>(**completed) / static_cast<double>(**total) * 100.0;
    // The cast cuts off the fraction, so 2 of 3 (66.67) gives 66. The clamp keeps huge ratios
    // within what the cast can hold, but it does not stop at 100: 3 of 2 gives 150.
    auto percent = static_cast<std::uint64_t>(std::clamp(share, 0.0, 4294967295.0));
    return status + " " + std::to_string(percent) + "%";
  }
  return status;
}

}  // namespace zelkor::ollama
