#include "mcp/session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "lib/line_splitter.h"
#include "lib/text_utf8.h"

extern char** environ;

namespace zelkor::mcp {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t READ_BUFFER = 8192;

std::string os_error(int code) {
  return std::strerror(code);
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

std::vector<std::string> child_environment(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    auto name = text.substr(0, text.find('='));
    if (!extra.contains(std::string(name))) out.emplace_back(text);
  }
  for (const auto& [name, value] : extra) out.push_back(name + "=" + value);
  return out;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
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
  m_cv.wait(lock, [&] { return m_closed || m_lines.size() < CAPACITY; });
  if (m_closed) return false;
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
  m_cv.notify_all();
  return line;
}

void LineChannel::close() {
  std::lock_guard lock(m_mutex);
  m_closed = true;
  m_cv.notify_all();
}

std::expected<std::shared_ptr<Session>, std::string> Session::start(
    const std::string& command, const std::vector<std::string>& args,
    const std::map<std::string, std::string>& extra_env) {
  // Close-on-exec everywhere, so one server never inherits another's pipes (or any other host descriptor).
  int in[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return std::unexpected(std::string("Could not open the MCP server's stdin."));
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return std::unexpected(std::string("Could not open the MCP server's stdout."));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own process group, so launchers such as npx go down with everything they started; default SIGPIPE
  // handling (the host ignores it) and no blocked signals.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);

  std::vector<std::string> argv_texts{command};
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  auto argv = pointers(argv_texts);
  auto env_texts = child_environment(extra_env);
  auto envp = pointers(env_texts);

  pid_t pid = -1;
  int code = ::posix_spawnp(&pid, command.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(in[0]);
  ::close(out[1]);
  if (code != 0) {
    ::close(in[1]);
    ::close(out[0]);
    return std::unexpected("Could not start MCP server '" + command + "': " + os_error(code));
  }

  std::shared_ptr<Session> session(new Session());
  session->m_pid = pid;
  session->m_stdin = in[1];
  session->m_stdout = out[0];
  // Writes poll against the request's deadline, so a server that stops reading cannot block the host.
  ::fcntl(session->m_stdin, F_SETFL, ::fcntl(session->m_stdin, F_GETFL) | O_NONBLOCK);
  session->m_stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (session->m_stop < 0) {
    int error = errno;
    session->terminate();
    return std::unexpected("Could not follow the MCP server's output: " + os_error(error));
  }
  try {
    session->m_reader = std::thread([raw = session.get()] { raw->read_output(); });
  } catch (const std::system_error& error) {
    session->terminate();
    return std::unexpected("Could not follow the MCP server's output: " + std::string(error.what()));
  }
  return session;
}

Session::~Session() {
  terminate();
  close_fd(m_stdin);
  close_fd(m_stdout);
  close_fd(m_stop);
}

void Session::read_output() {
  LineSplitter splitter;
  char buffer[READ_BUFFER];
  bool open = true;
  while (open) {
    pollfd fds[2] = {{m_stdout, POLLIN, 0}, {m_stop, POLLIN, 0}};
    int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) break;
    ssize_t got = ::read(m_stdout, buffer, sizeof(buffer));
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      break;
    }
    std::vector<std::string> lines;
    if (got == 0) {
      open = false;
      if (splitter.pending_size() == 0) break;
      lines = splitter.feed("\n");  // the last line without its line feed still counts
    } else {
      lines = splitter.feed(std::string_view(buffer, static_cast<std::size_t>(got)));
    }
    bool keep_going = true;
    for (auto& line : lines) {
      // Output that is not text means the stream is not the protocol any more. (The standard's UTF-8, where a
      // NUL byte is text too; GLib's validator would refuse it.)
      if (!text::is_valid_utf8(line) || !m_lines.push(std::move(line))) {
        keep_going = false;
        break;
      }
    }
    if (!keep_going) break;
  }
  m_lines.close();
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
    if (errno != EAGAIN) return "Could not write to the MCP server: " + os_error(errno);
    if (Clock::now() >= until)
      return std::string("Could not write to the MCP server: it did not read its input in time");
    pollfd fd{m_stdin, POLLOUT, 0};
    ::poll(&fd, 1, std::min(poll_timeout_ms(until), 200));
  }
  return std::nullopt;
}

std::expected<Json, std::string> Session::request(std::string_view method, Json params, const McpTimings& timings) {
  std::lock_guard lock(m_request_mutex);
  const auto deadline = Clock::now() + timings.request_deadline;
  const std::uint64_t id = ++m_counter;
  Json message{{"id", id}, {"jsonrpc", "2.0"}, {"method", std::string(method)}, {"params", std::move(params)}};
  if (auto error = write_line(wire_text(message) + "\n", deadline)) {
    return std::unexpected(*error);
  }
  while (true) {
    auto line = m_lines.pop(std::min(Clock::now() + timings.reply_limit, deadline));
    if (!line) return std::unexpected(did_not_answer(method));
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

std::optional<std::string> Session::notify(const Json& message, const McpTimings& timings) {
  std::lock_guard lock(m_request_mutex);
  return write_line(wire_text(message) + "\n", Clock::now() + timings.request_deadline);
}

void Session::terminate() {
  std::lock_guard lock(m_terminate_mutex);
  if (m_terminated) return;
  m_terminated = true;
  if (m_pid > 0) {
    ::killpg(m_pid, SIGKILL);
    ::kill(m_pid, SIGKILL);  // also when it left its group
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (m_stop >= 0) {
    std::uint64_t one = 1;
    [[maybe_unused]] auto ignored = ::write(m_stop, &one, sizeof(one));
  }
  m_lines.close();
  if (m_reader.joinable()) m_reader.join();
}

bool SessionRegistry::track_starting(const std::shared_ptr<Session>& session) {
  std::lock_guard lock(m_mutex);
  if (m_closed) return false;
  m_starting.push_back(session);
  return true;
}

void SessionRegistry::untrack_starting(const std::shared_ptr<Session>& session) {
  std::lock_guard lock(m_mutex);
  std::erase(m_starting, session);
}

bool SessionRegistry::put(const std::string& server_id, std::shared_ptr<Session> session) {
  std::shared_ptr<Session> ended;
  bool registered = false;
  {
    std::lock_guard lock(m_mutex);
    if (m_closed) {
      ended = std::move(session);
    } else {
      ended = std::exchange(m_sessions[server_id], std::move(session));
      registered = true;
    }
  }
  if (ended) ended->terminate();
  return registered;
}

std::shared_ptr<Session> SessionRegistry::find(const std::string& server_id) {
  std::lock_guard lock(m_mutex);
  auto it = m_sessions.find(server_id);
  return it == m_sessions.end() ? nullptr : it->second;
}

std::shared_ptr<Session> SessionRegistry::take(const std::string& server_id) {
  std::lock_guard lock(m_mutex);
  auto it = m_sessions.find(server_id);
  if (it == m_sessions.end()) return nullptr;
  auto session = std::move(it->second);
  m_sessions.erase(it);
  return session;
}

std::vector<std::shared_ptr<Session>> SessionRegistry::take_all() {
  std::lock_guard lock(m_mutex);
  m_closed = true;
  std::vector<std::shared_ptr<Session>> out = std::move(m_starting);
  m_starting.clear();
  for (auto& [id, session] : m_sessions) out.push_back(std::move(session));
  m_sessions.clear();
  return out;
}

}  // namespace zelkor::mcp
