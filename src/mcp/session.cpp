#include "mcp/session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "lib/child_spawn.h"
#include "lib/line_splitter.h"
#include "lib/text_utf8.h"

namespace zelkor::mcp {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t READ_BUFFER = 8192;
// A server's output ends just before it exits: how long the exit is awaited so its sentence can be given.
constexpr auto EXIT_GRACE = std::chrono::seconds(1);
constexpr std::string_view ENDED = "The tool server was stopped.";
constexpr std::string_view REPLACED = "The tool server was replaced by a new connection.";

std::string os_error(int code) {
  return std::strerror(code);
}

// A descriptor that becomes readable when the process exits (glibc's own wrapper lacks C linkage in C++).
int open_pidfd(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

int poll_timeout_ms(Clock::time_point until) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  if (left <= 0) return 0;
  return static_cast<int>(std::min<long long>(left + 1, 60'000));
}

bool matches_id(const Json& message, std::uint64_t id) {
  if (!message.is_object()) return false;
  auto it = message.find("id");
  // Only the integer we sent: a string, fractional or negative id is someone else's answer.
  if (it == message.end() || !it->is_number_unsigned()) return false;
  return it->get<std::uint64_t>() == id;
}

std::string did_not_answer(std::string_view method) {
  return "MCP server did not answer '" + std::string(method) + "' in time.";
}

}  // namespace

std::string wire_text(const Json& value) {
  // nlohmann::json keeps objects as sorted maps: the copy puts every member in name order.
  return nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Json parse_wire(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > MAX_NESTING) return Json(Json::value_t::discarded);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return Json::parse(text, nullptr, false);
}

bool LineChannel::push(std::string line) {
  std::unique_lock lock(m_mutex);
  m_cv.wait(lock, [&] {
    return m_closed || m_lines.empty() || (m_lines.size() < CAPACITY && m_bytes + line.size() <= m_max_bytes);
  });
  if (m_closed) return false;
  m_bytes += line.size();
  m_lines.push_back(std::move(line));
  m_cv.notify_all();
  return true;
}

std::optional<std::string> LineChannel::pop(Clock::time_point until) {
  std::unique_lock lock(m_mutex);
  m_cv.wait_until(lock, until, [&] { return m_closed || !m_lines.empty(); });
  if (m_lines.empty()) return std::nullopt;
  auto line = std::move(m_lines.front());
  m_lines.pop_front();
  m_bytes -= line.size();
  m_cv.notify_all();
  return line;
}

void LineChannel::close(std::optional<std::string> reason) {
  std::lock_guard lock(m_mutex);
  m_closed = true;
  if (reason && !m_end_reason) m_end_reason = std::move(reason);
  m_cv.notify_all();
}

std::optional<std::string> LineChannel::end_reason() {
  std::lock_guard lock(m_mutex);
  return m_end_reason;
}

std::optional<std::string> LineChannel::wait_end_reason(Clock::time_point until) {
  std::unique_lock lock(m_mutex);
  m_cv.wait_until(lock, until, [&] { return m_end_reason.has_value(); });
  return m_end_reason;
}

Session::Session(std::size_t line_limit) : m_line_limit(line_limit), m_lines(2 * line_limit) {}

std::expected<std::shared_ptr<Session>, std::string> Session::start(const std::string& command,
                                                                    const std::vector<std::string>& args,
                                                                    const std::map<std::string, std::string>& extra_env,
                                                                    std::size_t line_limit) {
  // Close-on-exec everywhere, so one server never inherits another's pipes (or any other host descriptor).
  int in[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return std::unexpected(std::string("Could not open the MCP server's stdin."));
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return std::unexpected(std::string("Could not open the MCP server's stdout."));
  }
  // Its own process group, so launchers such as npx go down with everything they started.
  auto pid = spawn_child({.program = command,
                          .args = args,
                          .environment = environment_with(extra_env),
                          .stdin_fd = in[0],
                          .stdout_fd = out[1]});
  ::close(in[0]);
  ::close(out[1]);
  if (!pid) {
    ::close(in[1]);
    ::close(out[0]);
    return std::unexpected("Could not start MCP server '" + command + "': " + os_error(pid.error()));
  }

  std::shared_ptr<Session> session(new Session(line_limit));
  session->m_pid = *pid;
  session->m_stdin = in[1];
  session->m_stdout = out[0];
  // Writes poll against the request's deadline, so a server that stops reading cannot block the host; reads
  // drain what an exited server left without waiting on a descendant that still holds the pipe.
  ::fcntl(session->m_stdin, F_SETFL, ::fcntl(session->m_stdin, F_GETFL) | O_NONBLOCK);
  ::fcntl(session->m_stdout, F_SETFL, ::fcntl(session->m_stdout, F_GETFL) | O_NONBLOCK);
  session->m_pidfd = open_pidfd(session->m_pid);
  session->m_stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (session->m_pidfd < 0 || session->m_stop < 0) {
    std::string error = os_error(errno);
    session->terminate("Could not follow the MCP server's output: " + error);
    return std::unexpected("Could not follow the MCP server's output: " + error);
  }
  try {
    session->m_reader = std::thread([raw = session.get()] { raw->read_output(); });
  } catch (const std::system_error& error) {
    session->terminate("Could not follow the MCP server's output: " + std::string(error.what()));
    return std::unexpected("Could not follow the MCP server's output: " + std::string(error.what()));
  }
  return session;
}

Session::~Session() {
  terminate(std::string(ENDED));
  close_fd(m_stdin);
  close_fd(m_stdout);
  close_fd(m_stop);
  close_fd(m_pidfd);
}

void Session::read_output() {
  LineSplitter splitter;
  char buffer[READ_BUFFER];
  bool reading = true;  // the output is open and still the protocol
  // Once the output has ended, how long the exit is awaited before the lines close without its sentence.
  std::optional<Clock::time_point> exit_grace;

  // Hands complete lines to the requests; false once the output is no longer read.
  auto take = [&](std::string_view bytes, bool at_end) {
    auto lines = splitter.feed(bytes);
    if (at_end && splitter.pending_size() > 0) {
      for (auto& last : splitter.feed("\n")) lines.push_back(std::move(last));  // a last line without line feed
    }
    for (auto& line : lines) {
      // Output that is not text means the stream is not the protocol any more. (The standard's UTF-8, where a
      // NUL byte is text too; GLib's validator would refuse it.)
      if (!text::is_valid_utf8(line) || !m_lines.push(std::move(line))) {
        m_lines.close();
        return false;
      }
    }
    if (splitter.pending_size() > m_line_limit) {
      end("The tool server wrote a line longer than " + std::to_string(m_line_limit / (1024 * 1024)) +
          " MiB and was stopped.");
      return false;
    }
    return true;
  };
  // Reads what is there; false at the end of the output or when the output is no longer read.
  auto read_available = [&]() {
    while (true) {
      ssize_t got = ::read(m_stdout, buffer, sizeof(buffer));
      if (got > 0) {
        if (!take(std::string_view(buffer, static_cast<std::size_t>(got)), false)) return false;
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && errno == EAGAIN) return true;
      take({}, true);  // the end of the output, or an error reading it
      return false;
    }
  };

  while (true) {
    pollfd fds[3] = {{m_stop, POLLIN, 0}, {m_pidfd, POLLIN, 0}, {reading ? m_stdout : -1, POLLIN, 0}};
    int ready = ::poll(fds, 3, exit_grace ? poll_timeout_ms(*exit_grace) : -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) end("Could not follow the MCP server's output: " + os_error(errno));
    if (ready < 0 || fds[0].revents != 0) break;
    if (fds[1].revents != 0) {
      // The server has exited: what it wrote before still counts, then its exit is the session's end.
      {
        std::lock_guard lock(m_child_mutex);
        if (!m_reaped) ::killpg(m_pid, SIGKILL);  // what it left running in its group
      }
      if (reading) read_available();
      auto exit = reap();
      m_lines.close(exit);
      return;
    }
    if (ready == 0 && exit_grace) {
      exit_grace.reset();
      m_lines.close();
      continue;
    }
    if (reading && fds[2].revents != 0 && !read_available()) {
      reading = false;
      exit_grace = Clock::now() + EXIT_GRACE;
    }
  }
  // terminate() has killed the server.
  reap();
  m_lines.close();
}

void Session::end(const std::string& reason) {
  {
    std::lock_guard lock(m_child_mutex);
    if (!m_reaped) {
      ::killpg(m_pid, SIGKILL);
      ::kill(m_pid, SIGKILL);  // also when it left its group
    }
  }
  m_lines.close(reason);
}

std::optional<std::string> Session::reap() {
  std::lock_guard lock(m_child_mutex);
  if (m_reaped || m_pid <= 0) return std::nullopt;
  int status = 0;
  pid_t got = 0;
  while ((got = ::waitpid(m_pid, &status, 0)) < 0 && errno == EINTR) {
  }
  m_reaped = true;
  if (got < 0) return std::string("The tool server exited.");
  if (WIFSIGNALED(status)) return "The tool server exited (signal " + std::to_string(WTERMSIG(status)) + ").";
  return "The tool server exited (code " + std::to_string(WEXITSTATUS(status)) + ").";
}

std::optional<std::string> Session::write_line(const std::string& line, Clock::time_point until) {
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t wrote = ::write(m_stdin, line.data() + done, line.size() - done);
    if (wrote >= 0) {
      done += static_cast<std::size_t>(wrote);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) {
      std::string error = "Could not write to the MCP server: " + os_error(errno);
      // A server that has just exited closed its input: its exit says more than the broken pipe.
      return m_lines.wait_end_reason(Clock::now() + EXIT_GRACE).value_or(error);
    }
    if (auto ended = m_lines.end_reason()) return ended;
    if (Clock::now() >= until)
      return std::string("Could not write to the MCP server: it did not read its input in time");
    pollfd fd{m_stdin, POLLOUT, 0};
    ::poll(&fd, 1, std::min(poll_timeout_ms(until), 200));
  }
  return std::nullopt;
}

std::expected<Json, std::string> Session::request(std::string_view method, Json params, const McpLimits& limits) {
  std::lock_guard lock(m_request_mutex);
  if (auto ended = m_lines.end_reason()) return std::unexpected(*ended);
  const auto deadline = Clock::now() + limits.request_deadline;
  const std::uint64_t id = ++m_counter;
  Json message{{"id", id}, {"jsonrpc", "2.0"}, {"method", std::string(method)}, {"params", std::move(params)}};
  if (auto error = write_line(wire_text(message) + "\n", deadline)) {
    return std::unexpected(*error);
  }
  while (true) {
    auto line = m_lines.pop(std::min(Clock::now() + limits.reply_limit, deadline));
    if (!line) return std::unexpected(m_lines.end_reason().value_or(did_not_answer(method)));
    Json answer = parse_wire(*line);
    if (answer.is_discarded() || !matches_id(answer, id)) continue;  // banners, logs, late answers
    if (auto error = answer.find("error"); error != answer.end()) {
      std::string text = "unknown error";
      if (error->is_object()) {
        auto found = error->find("message");
        if (found != error->end() && found->is_string()) text = found->get<std::string>();
      }
      return std::unexpected("MCP " + std::string(method) + " failed: " + text);
    }
    auto result = answer.find("result");
    return result == answer.end() ? Json(nullptr) : *result;
  }
}

std::optional<std::string> Session::notify(const Json& message, const McpLimits& limits) {
  std::lock_guard lock(m_request_mutex);
  if (auto ended = m_lines.end_reason()) return ended;
  return write_line(wire_text(message) + "\n", Clock::now() + limits.request_deadline);
}

void Session::terminate(const std::string& reason) {
  {
    std::lock_guard lock(m_child_mutex);
    if (m_terminated) return;
    m_terminated = true;
    if (!m_reaped && m_pid > 0) {
      ::killpg(m_pid, SIGKILL);
      ::kill(m_pid, SIGKILL);  // also when it left its group
    }
  }
  m_lines.close(reason);
  if (m_stop >= 0) {
    std::uint64_t one = 1;
    [[maybe_unused]] auto ignored = ::write(m_stop, &one, sizeof(one));
  }
  if (m_reader.joinable()) {
    m_reader.join();
  } else {
    reap();  // the reader never started
  }
}

bool SessionRegistry::track_starting(const std::string& server_id, const std::shared_ptr<Session>& session) {
  std::lock_guard lock(m_mutex);
  if (m_closed) return false;
  m_starting.emplace_back(server_id, session);
  return true;
}

void SessionRegistry::untrack_starting(const std::shared_ptr<Session>& session) {
  std::lock_guard lock(m_mutex);
  std::erase_if(m_starting, [&](const auto& entry) { return entry.second == session; });
}

bool SessionRegistry::promote(const std::string& server_id, const std::shared_ptr<Session>& session) {
  std::shared_ptr<Session> replaced;
  {
    std::lock_guard lock(m_mutex);
    auto starting =
        std::find_if(m_starting.begin(), m_starting.end(), [&](const auto& entry) { return entry.second == session; });
    if (m_closed || starting == m_starting.end()) return false;
    m_starting.erase(starting);
    replaced = std::exchange(m_sessions[server_id], session);
  }
  if (replaced) replaced->terminate(std::string(REPLACED));
  return true;
}

std::shared_ptr<Session> SessionRegistry::find(const std::string& server_id) {
  std::lock_guard lock(m_mutex);
  auto it = m_sessions.find(server_id);
  return it == m_sessions.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Session>> SessionRegistry::take(const std::string& server_id) {
  std::lock_guard lock(m_mutex);
  std::vector<std::shared_ptr<Session>> out;
  if (auto it = m_sessions.find(server_id); it != m_sessions.end()) {
    out.push_back(std::move(it->second));
    m_sessions.erase(it);
  }
  std::erase_if(m_starting, [&](auto& entry) {
    if (entry.first != server_id) return false;
    out.push_back(std::move(entry.second));
    return true;
  });
  return out;
}

std::vector<std::shared_ptr<Session>> SessionRegistry::take_all() {
  std::lock_guard lock(m_mutex);
  m_closed = true;
  std::vector<std::shared_ptr<Session>> out;
  for (auto& [id, session] : m_starting) out.push_back(std::move(session));
  m_starting.clear();
  for (auto& [id, session] : m_sessions) out.push_back(std::move(session));
  m_sessions.clear();
  return out;
}

}  // namespace zelkor::mcp
