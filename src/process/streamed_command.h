#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <expected>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "lib/command_table.h"

namespace zelkor::process {

// The running children of streamed commands. Each child leads its own process group, so ending the group
// also ends whatever the child started. At app exit every group still running is ended.
class ChildRegistry {
 public:
  // Starts a child under the registry's lock, so a shutdown never misses one that is just starting.
  std::expected<pid_t, std::string> start(const std::function<std::expected<pid_t, std::string>()>& spawn);
  // Called once the child has exited and its output is drained, before it is reaped: its group id is never
  // signalled after the id could have been reused.
  void forget(pid_t pid);
  // Asks every group to stop, waits a little, then kills what is left. Later starts are refused.
  void shut_down();

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::set<pid_t> m_live;
  bool m_closing = false;
};

// The `run_streamed_command` handler.
CommandResult run_streamed_command(ChildRegistry& children, const Json& args, CommandEnv& env);

}  // namespace zelkor::process
