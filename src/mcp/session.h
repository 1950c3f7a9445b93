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
#include "lib/redaction.h"

namespace zelkor::mcp {

// A message or a result as tool-server JSON is written: compact, the members of every object in ascending order
// of their names at any depth, invalid UTF-8 replaced.
std::string wire_text(const Json& value);

// JSON text from the page or a server, or a discarded value when it is not JSON or nests deeper than
// MAX_NESTING levels (writing such a value back out would exhaust the stack).
inline constexpr std::size_t MAX_NESTING = 128;
Json parse_wire(std::string_view text);

// How long a request waits for the server and how much of its output is held. Tests shorten them so a hanging
// server costs a second and a flooding one a few MiB.
struct McpLimits {
  std::chrono::milliseconds reply_limit{60'000};        // for each awaited line
  std::chrono::milliseconds request_deadline{120'000};  // for the whole request, however much the server chatters
  // The longest line a server may write. Tool results carry whole files and images, so it is generous; past it the
  // server is not speaking the protocol and its session ends.
  std::size_t line_limit = 32 * 1024 * 1024;
};

// Lines read from the server that no request has taken yet. Bounded in lines and bytes: when it is full the reader
// stops reading, so a chatty server waits on its own pipe instead of growing the host's memory. Closing it may give
// the reason the session ended, which every later request fails with.
class LineChannel {
 public:
  static constexpr std::size_t CAPACITY = 1024;

  // `max_bytes` bounds the lines held together; a single longer line is still taken into an empty channel.
  explicit LineChannel(std::size_t max_bytes) : m_max_bytes(max_bytes) {}

  // False once the channel is closed.
  bool push(std::string line);
  // The next line, or nothing when `until` passes or the channel is closed and empty.
  std::optional<std::string> pop(std::chrono::steady_clock::time_point until);
  // The first reason given wins; closing without one only stops the lines.
  void close(std::optional<std::string> reason = std::nullopt);
  std::optional<std::string> end_reason();
  // The reason, once there is one or `until` passes.
  std::optional<std::string> wait_end_reason(std::chrono::steady_clock::time_point until);

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<std::string> m_lines;
  std::size_t m_bytes = 0;
  const std::size_t m_max_bytes;
  bool m_closed = false;
  std::optional<std::string> m_end_reason;
};

// One running tool server: the child process, the host's ends of its pipes and the thread that reads its output.
// The reader also notices the server's exit, reaps it and ends the session with the exit's sentence.
class Session {
 public:
  // Starts `command` (found through the host's PATH) with `args`, the host's environment plus `extra_env`,
  // standard error discarded. The error is the sentence for the user.
  static std::expected<std::shared_ptr<Session>, std::string> start(const std::string& command,
                                                                    const std::vector<std::string>& args,
                                                                    const std::map<std::string, std::string>& extra_env,
                                                                    std::size_t line_limit);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // One JSON-RPC request; the answer's "result" (null when absent) or the sentence for the user.
  std::expected<Json, std::string> request(std::string_view method, Json params, const McpLimits& limits);
  // A message that expects no answer; the error is the sentence for the user.
  std::optional<std::string> notify(const Json& message, const McpLimits& limits);

  // Kills the server (its whole process group), reaps it and stops the reader. A request waiting meanwhile, and
  // every later one, fails with `reason`, unless the session had already ended for a reason of its own. Safe to
  // call more than once and from any thread.
  void terminate(const std::string& reason);
  std::optional<std::string> end_reason() { return m_lines.end_reason(); }

  pid_t pid() const { return m_pid; }

  // The keychain values the server was started with: its answers and failures never hand them back to the page.
  void set_redaction(Redaction redaction) { m_redaction = std::move(redaction); }
  const Redaction& redaction() const { return m_redaction; }

 private:
  explicit Session(std::size_t line_limit);
  void read_output();
  // Ends the session from the reader: the server is killed, the reason kept.
  void end(const std::string& reason);
  // Waits for the server to end and reaps it; its exit's sentence, or nothing when it was reaped already.
  std::optional<std::string> reap();
  std::optional<std::string> write_line(const std::string& line, std::chrono::steady_clock::time_point until);

  pid_t m_pid = -1;
  int m_pidfd = -1;  // readable once the server has exited
  int m_stdin = -1;
  int m_stdout = -1;
  int m_stop = -1;  // eventfd that wakes the reader
  const std::size_t m_line_limit;
  std::thread m_reader;
  LineChannel m_lines;
  std::mutex m_request_mutex;  // one outstanding request per session
  std::uint64_t m_counter = 0;
  std::mutex m_child_mutex;  // the server is signalled only while it is not reaped, so never a reused pid
  bool m_reaped = false;
  bool m_terminated = false;
  Redaction m_redaction;  // set once before the session is shared
};

// The process-wide sessions, keyed by the caller's server id, and the servers still in their handshake.
class SessionRegistry {
 public:
  // Follows a server of `server_id` from its start until it is registered or its connect ends; false once the app
  // is closing.
  bool track_starting(const std::string& server_id, const std::shared_ptr<Session>& session);
  void untrack_starting(const std::shared_ptr<Session>& session);
  // Registers a server that finished its handshake. False when it was disconnected or the app began closing
  // meanwhile (whoever took it has ended it).
  bool promote(const std::string& server_id, const std::shared_ptr<Session>& session);
  std::shared_ptr<Session> find(const std::string& server_id);
  // The registered server of this id and one still in its handshake, no longer followed.
  std::vector<std::shared_ptr<Session>> take(const std::string& server_id);
  // Every registered and every starting server; later starts are refused (app exit).
  std::vector<std::shared_ptr<Session>> take_all();

 private:
  std::mutex m_mutex;
  std::map<std::string, std::shared_ptr<Session>, std::less<>> m_sessions;
  std::vector<std::pair<std::string, std::shared_ptr<Session>>> m_starting;
  bool m_closed = false;
};

}  // namespace zelkor::mcp
