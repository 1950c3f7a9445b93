#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "lib/command_table.h"
#include "lib/executor.h"

namespace zelkor {

// Exactly one of these is called per handled request, on the thread that the executor replies on.
using ReplyFn = std::function<void(CommandResult)>;

// What the page sent for one call: the command's name, its arguments (an object; empty when absent) and the
// bridge's token (empty when absent).
struct CommandMessage {
  std::string name;
  Json args;
  std::string token;
};

inline constexpr std::string_view MALFORMED_COMMAND = "The host received a malformed command.";

// How many arrays and objects deep a command's arguments may nest, the arguments object itself included. Copying,
// comparing and printing a value recurse once per level, so a deeper one is refused before any of them runs.
inline constexpr std::size_t MAX_ARGUMENT_DEPTH = 128;

// Reads the JSON text of a message from the page. A value that JSON cannot carry (a lone UTF-16 surrogate in a
// string) fails the whole text; when it sits in an argument, the sentence names that argument. Arguments nested
// deeper than MAX_ARGUMENT_DEPTH are refused.
std::expected<CommandMessage, std::string> read_command_message(std::string_view text);

// Checks every declared argument in order; the first missing or mistyped one gives its sentence.
// On success `checked` holds exactly the declared keys (absent optional ones as null).
std::expected<Json, std::string> read_arguments(const CommandSpec& spec, const Json& args);

// Runs one command in place the way the dispatcher does, stage after stage: argument check, prefetch, handler.
CommandResult run_command(const CommandSpec& spec, const Json& args, CommandEnv& env);

// The one handler of application commands: matches the name, reads the arguments and runs the
// command off the UI thread. Returns false for a name that is not an application command.
class Dispatcher {
 public:
  Dispatcher(const CommandTable& table, Executor& executor, CommandEnv env);

  bool dispatch(std::string_view name, const Json& args, ReplyFn reply);

  static std::string not_found_message(std::string_view name);

 private:
  const CommandTable& m_table;
  Executor& m_executor;
  CommandEnv m_env;
};

}  // namespace zelkor
