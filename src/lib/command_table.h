#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelkor {

using Json = nlohmann::ordered_json;

// How the dispatcher reads one argument by its exact camelCase key.
enum class ArgKind {
  String,          // required JSON string
  OptionalString,  // JSON string, or null/absent
  StringList,      // required array of strings
  StringMap,       // required object whose values are all strings
  OptionalU64,     // non-negative integer, or null/absent
  OptionalU16,     // integer 0..65535, or null/absent
  Object,          // required JSON object, checked in depth by the family's own DTO reader
  OptionalObject,  // JSON object, or null/absent
};

struct ArgSpec {
  std::string key;
  ArgKind kind;
};

// The command's contract towards the page. Every command runs off the UI thread either way;
// the kind is kept for the committed command-surface report.
enum class Execution { Sync, Async };

// Where the handler runs. ToolServers is one serial worker: tool-server commands run in call order.
enum class Queue { Pool, ToolServers };

// A handler's answer: the JSON result, or the error value (a message string or a DataErrorDto object).
using CommandResult = std::expected<Json, Json>;

// Pushes a named event with a JSON payload to the page. Safe to call from any thread.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, Json payload) = 0;
};

// Read access to the OS credential store for host modules that are handed secret keys by name.
class SecretReader {
 public:
  virtual ~SecretReader() = default;
  // The stored value, std::nullopt when the key has no entry, or the store's error sentence.
  virtual std::expected<std::optional<std::string>, std::string> read_secret_value(std::string_view key) = 0;
};

// Folders of the application (D1: XDG data and config folders named after the identifier).
struct AppPaths {
  std::filesystem::path data_dir;      // $XDG_DATA_HOME/com.zelkor.agentstudio
  std::filesystem::path config_dir;    // $XDG_CONFIG_HOME/com.zelkor.agentstudio
  std::filesystem::path resource_dir;  // holds the shipped "deploy" folder
};

// What a handler may use besides its arguments.
struct CommandEnv {
  EventSink& events;
  SecretReader& secrets;
  const AppPaths& paths;
};

// `args` holds exactly the declared keys, already checked: optional ones that were absent are null.
using Handler = std::function<CommandResult(const Json& args, CommandEnv& env)>;

struct CommandSpec {
  std::string name;
  Execution execution = Execution::Async;
  std::vector<ArgSpec> args;
  Handler handler;
  Queue queue = Queue::Pool;
  // For a ToolServers command: runs on the pool before the call joins the serial queue, for slow reads (the
  // keychain) that must not hold up every tool-server command. What it answers becomes the handler's
  // arguments; an error answers the call.
  Handler prefetch = {};
};

// The set of application commands, filled by each family's register_<family>_commands.
class CommandTable {
 public:
  // Replaces an entry of the same name, so a family can swap a placeholder for its real handler.
  void add(CommandSpec spec);
  const CommandSpec* find(std::string_view name) const;
  const std::map<std::string, CommandSpec, std::less<>>& all() const { return m_commands; }

  // Run once when the application quits (kill child processes, stop listeners).
  void on_shutdown(std::function<void()> hook);
  void run_shutdown_hooks();

 private:
  std::map<std::string, CommandSpec, std::less<>> m_commands;
  std::vector<std::function<void()>> m_shutdown_hooks;
};

// --- Reading checked arguments inside a handler -------------------------------------------------

std::string arg_string(const Json& args, std::string_view key);
std::optional<std::string> arg_optional_string(const Json& args, std::string_view key);
std::vector<std::string> arg_string_list(const Json& args, std::string_view key);
std::map<std::string, std::string> arg_string_map(const Json& args, std::string_view key);
std::optional<std::uint64_t> arg_optional_u64(const Json& args, std::string_view key);

// The sentence for a structured argument that its DTO reader refused.
std::string argument_error(std::string_view command, std::string_view key, std::string_view reason);

// Error value of a command whose subsystem is not part of this build yet.
CommandResult not_available(std::string_view command);

inline CommandResult fail(std::string message) {
  return std::unexpected(Json(std::move(message)));
}

}  // namespace zelkor
