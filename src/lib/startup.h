#pragma once

#include <functional>
#include <string>
#include <vector>

#include "lib/command_table.h"

namespace zelkor {

// Exit status of every start-up failure.
inline constexpr int STARTUP_FAILURE_STATUS = 101;
inline constexpr std::size_t STARTUP_THREAD_STACK = 8 * 1024 * 1024;

struct StartupOptions {
  bool automation = false;
};

// Registers every command family into the table; supplied by the executable.
using CommandRegistrar = std::function<void(CommandTable&)>;

// The process start-up: plugins in order, the dispatcher, the context built on an 8 MiB thread, then
// the window's event loop. Returns the process exit status.
int run(const CommandRegistrar& register_commands, SecretReader& secrets, const StartupOptions& options);

// Plugin names in the order start-up registered them (for tests and diagnostics).
const std::vector<std::string>& registered_plugins();

// Folders of the application from the XDG variables (D1).
AppPaths application_paths();

// Runs `quit` on the main loop when SIGTERM, SIGINT or SIGHUP arrives, so a signal ends the app the way closing its
// window does and every shutdown hook runs. A second signal, while that shutdown runs, ends the process at once.
void quit_on_termination_signals(std::function<void()> quit);

}  // namespace zelkor
