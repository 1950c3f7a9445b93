#include "sql/sql_query.h"

#include <condition_variable>
#include <limits>
#include <optional>
#include <thread>

#include "lib/json_text.h"
#include "lib/redaction.h"
#include "sql/collect.h"
#include "sql/driver.h"
#include "sql/prepare.h"
#include "sql/request.h"
#include "sql/secrets.h"

namespace zelkor::sql {
namespace {

// After the deadline the driver gets this long to notice its cancel before the run is abandoned.
constexpr auto CANCEL_GRACE = std::chrono::milliseconds(2000);

struct RunState {
  CancelSlot cancel;
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<RunResult> result;
};

// Runs the driver on its own thread so the deadline holds even where a client library blocks; a run
// that outlives its deadline is cancelled and then left to close its own connection.
RunResult execute(Driver driver, StringMap config, StringMap secrets, Prepared prepared, const Limits& limits,
                  bool read_only, std::chrono::steady_clock::time_point start) {
  auto state = std::make_shared<RunState>();
  auto deadline = start + std::chrono::milliseconds(limits.statement_timeout_ms);
  std::thread([state, driver, config = std::move(config), secrets = std::move(secrets), prepared = std::move(prepared),
               limits, read_only, deadline] {
    RunContext ctx{limits, read_only, deadline, state->cancel};
    auto result = run_with_driver(driver_for(driver), config, secrets, prepared, ctx);
    std::lock_guard lock(state->mutex);
    state->result = std::move(result);
    state->cv.notify_all();
  }).detach();

  const auto timed_out = [&] {
    return std::unexpected(DataErrorDto{DataErrorKind::Timeout,
                                        "The statement did not complete within the effective statementTimeoutMs of " +
                                            std::to_string(limits.statement_timeout_ms) + " ms and was aborted."});
  };
  std::unique_lock lock(state->mutex);
  if (state->cv.wait_until(lock, deadline, [&] { return state->result.has_value(); })) {
    // A client library's own timer set to the same limit may fail the call a moment before ours fires; a
    // failure that arrives once the limit has passed is that limit, not a connection fault.
    if (!state->result->has_value() && std::chrono::steady_clock::now() >= deadline) return timed_out();
    return std::move(*state->result);
  }
  lock.unlock();
  std::thread([state] { state->cancel.fire(); }).detach();
  lock.lock();
  state->cv.wait_for(lock, CANCEL_GRACE, [&] { return state->result.has_value(); });
  return timed_out();
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

CommandResult fail_scrubbed(const DataErrorDto& error, const Redaction& redaction) {
  return fail_data(error.kind, scrub(error.message, redaction));
}

}  // namespace

CommandResult sql_query(const Json& args, CommandEnv& env) {
  auto request = read_sql_request(args.at("request"));
  if (!request) return fail(argument_error("sql_query", "request", request.error()));

  auto secrets =
      resolve_secrets(env.secrets, arg_optional_string(args, "connectionId"), arg_string_list(args, "secretKeys"));
  if (!secrets) return fail_data(secrets.error().kind, secrets.error().message);
  Redaction redaction;
  for (const auto& [name, value] : *secrets) redaction.add_secret(value);

  auto driver = parse_driver(request->driver);
  if (!driver) return fail_scrubbed(driver.error(), redaction);
  auto limits = effective_limits(*request);
  auto prepared = prepare(request->statement, request->params, placeholder_style(*driver));
  if (!prepared) return fail_scrubbed(prepared.error(), redaction);

  const bool read_only = request->allow_writes.has_value() && !*request->allow_writes;
  auto start = std::chrono::steady_clock::now();
  auto collected =
      execute(*driver, std::move(request->config), std::move(*secrets), std::move(*prepared), limits, read_only, start);
  auto duration = elapsed_ms(start);
  if (!collected) return fail_scrubbed(collected.error(), redaction);

  // The rows come as the text they were written in, put into the reply without another reading; only a text that
  // holds a secret's form is read back to redact its string values (a rare, slow path).
  Json::binary_t::container_type rows_text;
  rows_text.reserve(collected->rows_text.size() + 2);
  rows_text.push_back('[');
  rows_text.insert(rows_text.end(), collected->rows_text.begin(), collected->rows_text.end());
  rows_text.push_back(']');
  collected->rows_text = std::string();
  if (std::string_view text(reinterpret_cast<const char*>(rows_text.data()), rows_text.size());
      holds_secret(text, redaction)) {
    Json rows = Json::array();
    for (const auto& row : Json::parse(text)) rows.push_back(scrub_value(row, redaction));
    const std::string scrubbed = compact_json(rows);
    rows_text.assign(scrubbed.begin(), scrubbed.end());
  }
  Json columns = Json::array();
  for (const auto& column : collected->columns) {
    columns.push_back(Json{{"name", scrub(column.name, redaction)}, {"type", column.type}});
  }
  Json out = Json::object();
  out["rows"] = json_text(std::move(rows_text));
  out["rowCount"] = collected->row_count;
  out["truncated"] = collected->truncated;
  out["columns"] = std::move(columns);
  out["durationMs"] = duration;
  return out;
}

}  // namespace zelkor::sql
