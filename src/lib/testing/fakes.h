#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "lib/command_table.h"

namespace zelkor::testing {

// Records every emitted event; tests wait for the ones they expect.
class RecordingEventSink : public EventSink {
 public:
  struct Event {
    std::string name;
    Json payload;
  };
  void emit(std::string_view event, Json payload) override;
  std::vector<Event> events() const;
  // Waits until `predicate` holds for the recorded events, or the time-out passes.
  bool wait_for(const std::function<bool(const std::vector<Event>&)>& predicate,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_cv;
  std::vector<Event> m_events;
};

// An in-memory stand-in for the keychain.
class MapSecretReader : public SecretReader {
 public:
  void set(std::string key, std::string value);
  void fail_with(std::string message);  // every read fails with this sentence
  std::expected<std::optional<std::string>, std::string> read_secret_value(std::string_view key) override;

 private:
  std::mutex m_mutex;
  std::map<std::string, std::string, std::less<>> m_values;
  std::string m_failure;
};

// A fresh folder removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

// Everything a handler needs, backed by the fakes above.
struct FakeEnv {
  RecordingEventSink events;
  MapSecretReader secrets;
  TempDir dir;
  AppPaths paths{dir.path() / "data", dir.path() / "config", dir.path() / "resources"};
  CommandEnv env{events, secrets, paths};
};

// Runs one command of `table` the way the dispatcher does (argument check, then the handler).
CommandResult invoke(const CommandTable& table, std::string_view name, const Json& args, CommandEnv& env);

}  // namespace zelkor::testing
