#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/command_table.h"

namespace zelkor::mcp {

// A message or a result as tool-server JSON is written: compact, the members of every object in ascending order
// of their names at any depth, invalid UTF-8 replaced.
std::string wire_text(const Json& value);

// JSON text from the page or a server, or a discarded value when it is not JSON or nests deeper than
// MAX_NESTING levels (writing such a value back out would exhaust the stack).
inline constexpr std::size_t MAX_NESTING = 128;
Json parse_wire(std::string_view text);

// How long a request waits for the server. Tests shorten both so a hanging server costs a second.
struct McpTimings {
  std::chrono::milliseconds reply_limit{60'000};        // for each awaited line
  std::chrono::milliseconds request_deadline{120'000};  // for the whole request, however much the server chatters
};

// Lines read from the server that no request has taken yet. Bounded: when it is full the reader stops
// reading, so a chatty server waits on its own pipe instead of growing the host's memory.
class LineChannel {
 public:
  static constexpr std::size_t CAPACITY = 1024;

  // False once the channel is closed.
  bool push(std::string line);
  // The next line, or nothing when `until` passes or the channel is closed and empty.
  std::optional<std::string> pop(std::chrono::steady_clock::time_point until);
  void close();

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<std::string> m_lines;
  bool m_closed = false;
};

// One running tool server: the child process, the host's ends of its pipes and the thread that reads its output.
class Session {
 public:
  // Starts `command` (found through the host's PATH) with `args`, the host's environment plus `extra_env`,
  // standard error discarded. The error is the sentence for the user.
  static std::expected<std::shared_ptr<Session>, std::string> start(
      const std::string& command, const std::vector<std::string>& args,
      const std::map<std::string, std::string>& extra_env);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // One JSON-RPC request; the answer's "result" (null when absent) or the sentence for the user.
  std::expected<Json, std::string> request(std::string_view method, Json params, const McpTimings& timings);
  // A message that expects no answer; the error is the sentence for the user.
  std::optional<std::string> notify(const Json& message, const McpTimings& timings);

  // Kills the server (its whole process group), reaps it and stops the reader. Safe to call more than once and
  // while another thread waits in request(): that request then fails at once.
  void terminate();

  pid_t pid() const { return m_pid; }

 private:
  Session() = default;
  void read_output();
  std::optional<std::string> write_line(const std::string& line, std::chrono::steady_clock::time_point until);

  pid_t m_pid = -1;
  int m_stdin = -1;
  int m_stdout = -1;
  int m_stop = -1;  // eventfd that wakes the reader
  std::thread m_reader;
  LineChannel m_lines;
  std::mutex m_request_mutex;  // one outstanding request per session
  std::uint64_t m_counter = 0;
  std::mutex m_terminate_mutex;
  bool m_terminated = false;
};

// The process-wide sessions, keyed by the caller's server id, and the servers still in their handshake.
class SessionRegistry {
 public:
  // Follows a server from its start until put() or the end of the failed connect; false once the app is closing.
  bool track_starting(const std::shared_ptr<Session>& session);
  void untrack_starting(const std::shared_ptr<Session>& session);
  // False (and the server is ended) once the app is closing.
  bool put(const std::string& server_id, std::shared_ptr<Session> session);
  std::shared_ptr<Session> find(const std::string& server_id);
  std::shared_ptr<Session> take(const std::string& server_id);
  // Every registered and every starting server; later starts are refused (app exit).
  std::vector<std::shared_ptr<Session>> take_all();

 private:
  std::mutex m_mutex;
  std::map<std::string, std::shared_ptr<Session>, std::less<>> m_sessions;
  std::vector<std::shared_ptr<Session>> m_starting;
  bool m_closed = false;
};

}  // namespace zelkor::mcp
