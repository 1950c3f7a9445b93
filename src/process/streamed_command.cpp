#include "process/streamed_command.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "lib/child_spawn.h"
#include "lib/line_splitter.h"
#include "lib/text_utf8.h"
#include "process/command_shapes.h"
#include "process/output_text.h"

namespace zelkor::process {
namespace {

constexpr std::string_view EVENT = "process-output-event";
constexpr std::size_t READ_BUFFER = 8192;
constexpr auto STOP_GRACE = std::chrono::seconds(2);

std::string os_error(int code) {
  return std::strerror(code);
}

// One end of a pipe, closed with the object.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : m_fd(fd) {}
  Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      close();
      m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
  }
  ~Fd() { close(); }
  int get() const { return m_fd; }
  void close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

 private:
  int m_fd = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

// Pipes are close-on-exec, so no other child started at the same moment inherits an end and holds it open.
std::expected<Pipe, std::string> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(os_error(errno));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

void emit_line(CommandEnv& env, const std::string& request_id, std::string_view stream, std::string line) {
  env.events.emit(EVENT, Json{{"requestId", request_id}, {"stream", stream}, {"line", std::move(line)}});
}

void send_if_not_blank(CommandEnv& env, const std::string& request_id, std::string_view stream, std::string_view raw) {
  // Bytes that are not UTF-8 become U+FFFD, so one bad line never silences the rest of the stream.
  std::string line = strip_ansi_codes(text::make_valid_utf8(raw, text::Utf8Repair::EachByte));
  if (!is_blank(line)) emit_line(env, request_id, stream, std::move(line));
}

// Turns one output pipe into events until end of file. The pipe is always drained to the end, so the child
// never blocks or dies on a full or closed pipe.
void read_lines(Fd pipe, CommandEnv& env, const std::string& request_id, std::string_view stream) {
  LineSplitter splitter;
  char buffer[READ_BUFFER];
  for (;;) {
    ssize_t got = ::read(pipe.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (const auto& line : splitter.feed(std::string_view(buffer, static_cast<std::size_t>(got)))) {
      send_if_not_blank(env, request_id, stream, line);
    }
  }
  if (auto rest = splitter.finish(); !rest.empty()) send_if_not_blank(env, request_id, stream, rest);
}

// Writes the whole input, then closes it. Runs on its own thread, so a child that fills its output before
// reading all of its input cannot dead-lock the command. The input is never logged or echoed.
std::optional<std::string> write_all(Fd pipe, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t wrote = ::write(pipe.get(), data.data() + done, data.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return os_error(errno);
    done += static_cast<std::size_t>(wrote);
  }
  return std::nullopt;
}

}  // namespace

std::expected<pid_t, std::string> ChildRegistry::start(
    const std::function<std::expected<pid_t, std::string>()>& spawn) {
  std::lock_guard lock(m_mutex);
  if (m_closing) return std::unexpected(std::string("The app is closing."));
  auto pid = spawn();
  if (pid) m_live.insert(*pid);
  return pid;
}

void ChildRegistry::forget(pid_t pid) {
  {
    std::lock_guard lock(m_mutex);
    m_live.erase(pid);
  }
  m_cv.notify_all();
}

void ChildRegistry::shut_down() {
  std::unique_lock lock(m_mutex);
  m_closing = true;
  for (pid_t group : m_live) ::killpg(group, SIGTERM);
  m_cv.wait_for(lock, STOP_GRACE, [&] { return m_live.empty(); });
  for (pid_t group : m_live) ::killpg(group, SIGKILL);
}

CommandResult run_streamed_command(ChildRegistry& children, const Json& args, CommandEnv& env) {
  const std::string request_id = arg_string(args, "requestId");
  const std::string cwd = arg_string(args, "cwd");
  const std::string program = arg_string(args, "program");
  const std::optional<std::string> input = arg_optional_string(args, "stdinData");

  auto arguments = allowed_arguments(program, arg_string_list(args, "args"));
  if (!arguments) return fail(arguments.error());
  std::error_code ignored;
  if (!std::filesystem::is_directory(cwd, ignored)) return fail("Folder '" + cwd + "' does not exist.");

  auto out = make_pipe();
  if (!out) return fail("Could not read process output.");
  auto err = make_pipe();
  if (!err) return fail("Could not read process errors.");
  std::optional<Pipe> in;
  if (input) {
    auto made = make_pipe();
    if (!made) return fail("Could not write to the process: " + made.error());
    in = std::move(*made);
  }

  auto started = children.start([&]() -> std::expected<pid_t, std::string> {
    auto pid = spawn_child({.program = program,
                            .args = *arguments,
                            .environment = environment_with({{"CI", "true"}}),
                            .cwd = cwd,
                            .stdin_fd = in ? in->read.get() : -1,
                            .stdout_fd = out->write.get(),
                            .stderr_fd = err->write.get()});
    if (!pid) return std::unexpected("Could not start " + program + ": " + os_error(pid.error()));
    return *pid;
  });
  if (!started) return fail(started.error());
  const pid_t pid = *started;
  out->write.close();
  err->write.close();
  if (in) in->read.close();

  std::optional<std::string> write_error;
  std::thread writer;
  std::thread out_reader;
  std::thread err_reader;
  std::optional<std::string> thread_error;
  try {
    if (in)
      writer =
          std::thread([&, pipe = std::move(in->write)]() mutable { write_error = write_all(std::move(pipe), *input); });
    out_reader = std::thread(read_lines, std::move(out->read), std::ref(env), std::cref(request_id), "stdout");
    err_reader = std::thread(read_lines, std::move(err->read), std::ref(env), std::cref(request_id), "stderr");
  } catch (const std::system_error& error) {
    // Without its readers the child could block on a full pipe: end it rather than hang.
    thread_error = "Could not follow the process output: " + std::string(error.what());
    ::killpg(pid, SIGKILL);
  }

  // Wait for the exit without reaping, so the group id stays reserved until the output is drained.
  std::optional<std::string> wait_error;
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno == EINTR) continue;
    wait_error = "Could not wait for the process: " + os_error(errno);
    break;
  }
  if (writer.joinable()) writer.join();
  if (out_reader.joinable()) out_reader.join();
  if (err_reader.joinable()) err_reader.join();
  children.forget(pid);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }

  if (thread_error) return fail(*thread_error);
  if (wait_error) return fail(*wait_error);
  if (write_error) return fail("Could not write to the process: " + *write_error);

  const bool exited = WIFEXITED(status);
  emit_line(env, request_id, "exit", exited ? std::to_string(WEXITSTATUS(status)) : "terminated");
  Json exit_code = exited ? Json(WEXITSTATUS(status)) : Json(nullptr);
  return Json{{"success", status == 0}, {"exitCode", exit_code}};
}

}  // namespace zelkor::process
