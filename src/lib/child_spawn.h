#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zelkor {

// How long a child may live.
enum class ChildLifetime {
  // Leads its own process group, so ending the group also ends what the child started. The kernel kills the
  // child when the app dies, however it dies (a parent-death signal), so a killed app leaves no child behind.
  WithApp,
  // Leads its own session and outlives the app, like a program the user started.
  Detached,
};

struct ChildSpec {
  std::string program;                   // a name without a slash is looked up through the host's PATH
  std::vector<std::string> args;         // after the program name
  std::vector<std::string> environment;  // the child's whole environment, "NAME=value" entries
  std::optional<std::filesystem::path> cwd;
  // What the child's standard input, output and error are; -1 is the null device. The host keeps its own copies.
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  ChildLifetime lifetime = ChildLifetime::WithApp;
};

// Starts a child that inherits no descriptor of the host beyond its three standard ones, with default signal
// handling and no blocked signals. The caller reaps it. The error is the errno of the failed start: ENOENT for
// a program that is not found, EACCES for one that may not be run, or the error of the working folder.
std::expected<pid_t, int> spawn_child(const ChildSpec& spec);

// The host's environment with each name of `overrides` set to its value; the overridden entries come last.
std::vector<std::string> environment_with(const std::map<std::string, std::string>& overrides);

}  // namespace zelkor
