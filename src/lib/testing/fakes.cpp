#include "lib/testing/fakes.h"

#include <random>

#include "lib/dispatcher.h"
#include "lib/json_text.h"

namespace zelkor::testing {

void RecordingEventSink::emit(std::string_view event, Json payload) {
  {
    std::lock_guard lock(m_mutex);
    m_events.push_back({std::string(event), std::move(payload)});
  }
  // Notified after the lock is released, so a woken waiter does not block on it at once.
  m_cv.notify_all();
}

std::vector<RecordingEventSink::Event> RecordingEventSink::events() const {
  std::lock_guard lock(m_mutex);
  return m_events;
}

// Events recorded before the call count too, as the predicate is tested before waiting. It runs
// under the lock, so it should use the vector it is given and not call back into the sink.
bool RecordingEventSink::wait_for(const std::function<bool(const std::vector<Event>&)>& predicate,
                                  std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_mutex);
  return m_cv.wait_for(lock, timeout, [&] { return predicate(m_events); });
}

void MapSecretReader::set(std::string key, std::string value) {
  std::lock_guard lock(m_mutex);
  m_values.insert_or_assign(std::move(key), std::move(value));
}

void MapSecretReader::fail_with(std::string message) {
  std::lock_guard lock(m_mutex);
  m_failure = std::move(message);
}

std::expected<std::optional<std::string>, std::string> MapSecretReader::read_secret_value(std::string_view key) {
  std::lock_guard lock(m_mutex);
  // An empty message means no failure is set, so fail_with("") turns reads back on. A missing key
  // is a success without a value, not an error.
  if (!m_failure.empty()) return std::unexpected(m_failure);
  auto it = m_values.find(key);
  if (it == m_values.end()) return std::optional<std::string>{};
  return std::optional<std::string>{it->second};
}

TempDir::TempDir() {
  std::random_device random;
  auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = base / ("zelkor-test-" + std::to_string(random()));
    std::error_code error;
    // False also when the folder already exists, so a name clash tries another number and never
    // adopts a foreign folder.
    if (std::filesystem::create_directory(candidate, error)) {
      m_path = candidate;
      return;
    }
  }
  throw std::runtime_error("could not create a temporary folder");
}

TempDir::~TempDir() {
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code error;
  std::filesystem::remove_all(m_path, error);
}

CommandResult invoke(const CommandTable& table, std::string_view name, const Json& args, CommandEnv& env) {
  const CommandSpec* spec = table.find(name);
  if (spec == nullptr) return std::unexpected(Json(Dispatcher::not_found_message(name)));
  auto result = run_command(*spec, args, env);
  // Parts written as JSON text are read the way the page reads the reply.
  if (result && holds_json_text(*result)) return Json::parse(reply_text(*result));
  return result;
}

}  // namespace zelkor::testing
