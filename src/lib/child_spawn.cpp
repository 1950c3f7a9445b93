#include "lib/child_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

extern char** environ;

namespace zelkor {
namespace {

// Everything the child needs, built before the fork: after it the child may only make async-signal-safe calls,
// so it allocates nothing and only reads these.
struct Prepared {
  std::vector<std::string> candidates;  // where execvp would look for the program, in its order
  std::vector<const char*> candidate_ptrs;
  std::vector<std::string> args;
  std::vector<char*> argv;
  std::vector<std::string> environment;
  std::vector<char*> envp;
  std::string cwd;
  bool has_cwd = false;
  int streams[3] = {-1, -1, -1};
  ChildLifetime lifetime = ChildLifetime::WithApp;
  pid_t parent = 0;
};

std::vector<std::string> search_candidates(const std::string& program) {
  if (program.find('/') != std::string::npos || program.empty()) return {program};
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/bin:/usr/bin";
  std::vector<std::string> out;
  while (true) {
    auto colon = dirs.find(':');
    auto dir = dirs.substr(0, colon);
    // An empty entry is the working folder, as for execvp.
    out.push_back(dir.empty() ? program : std::string(dir) + "/" + program);
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return out;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

void close_range_of(unsigned first, unsigned last) {
  if (first > last) return;
  if (::close_range(first, last, 0) == 0) return;
  // Kernels before close_range: one by one, up to the descriptor limit.
  rlimit limit{};
  unsigned top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                     ? static_cast<unsigned>(limit.rlim_cur)
                     : 65536u;
  for (unsigned fd = first; fd <= last && fd < top; ++fd) ::close(static_cast<int>(fd));
}

[[noreturn]] void report_and_exit(int report, int code) {
  while (::write(report, &code, sizeof code) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// The child between fork and exec: async-signal-safe calls only.
[[noreturn]] void become_child(const Prepared& p, int report) {
  // Above the standard numbers, so placing the streams cannot overwrite it.
  if (report < 3) {
    report = ::fcntl(report, F_DUPFD_CLOEXEC, 3);
    if (report < 0) ::_exit(127);
  }
  if (p.lifetime == ChildLifetime::Detached) {
    if (::setsid() < 0) report_and_exit(report, errno);
  } else {
    if (::setpgid(0, 0) != 0) report_and_exit(report, errno);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) report_and_exit(report, errno);
    // The app may have died before the signal was armed: then nothing would ever deliver it.
    if (::getppid() != p.parent) ::_exit(127);
  }
  // Move every source above the standard numbers first, so placing one cannot overwrite another.
  int streams[3];
  for (int i = 0; i < 3; ++i) {
    streams[i] = p.streams[i] >= 3 ? p.streams[i] : ::fcntl(p.streams[i], F_DUPFD_CLOEXEC, 3);
    if (streams[i] < 0) report_and_exit(report, errno);
  }
  for (int i = 0; i < 3; ++i) {
    if (::dup2(streams[i], i) < 0) report_and_exit(report, errno);
  }
  // Nothing of the host leaks, also descriptors that another thread opened without close-on-exec.
  close_range_of(3, static_cast<unsigned>(report) - 1);
  close_range_of(static_cast<unsigned>(report) + 1, ~0u);
  // The host ignores SIGPIPE and handles the termination signals; the child starts from the defaults.
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal == SIGKILL || signal == SIGSTOP) continue;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    ::sigaction(signal, &action, nullptr);
  }
  if (p.has_cwd && ::chdir(p.cwd.c_str()) != 0) report_and_exit(report, errno);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  int error = ENOENT;
  bool denied = false;
  for (const char* candidate : p.candidate_ptrs) {
    ::execve(candidate, p.argv.data(), p.envp.data());
    error = errno;
    if (error == EACCES) {
      denied = true;
    } else if (error != ENOENT && error != ENOTDIR && error != ESTALE && error != ENODEV && error != ETIMEDOUT) {
      break;
    }
  }
  report_and_exit(report, denied ? EACCES : error);
}

std::expected<pid_t, int> fork_and_exec(const Prepared& p) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(errno);
  pid_t pid = ::_Fork();
  if (pid < 0) {
    int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return std::unexpected(error);
  }
  if (pid == 0) become_child(p, report[1]);
  ::close(report[1]);
  // The write end closes at exec: nothing read means the program runs.
  int code = 0;
  ssize_t got = 0;
  do {
    got = ::read(report[0], &code, sizeof code);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof code)) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(code);
  }
  return pid;
}

// Forks every child from one thread that lives as long as the process: the kernel sends the parent-death signal
// when the thread that forked a child ends, so a child forked by a pool worker would die with that worker.
class Spawner {
 public:
  static Spawner& instance() {
    // Never destroyed: the thread must outlive every caller, also static destructors at exit.
    static Spawner* spawner = new Spawner();
    return *spawner;
  }

  std::expected<pid_t, int> run(const Prepared& prepared) {
    Job job{&prepared};
    std::unique_lock lock(m_mutex);
    if (!m_running) return std::unexpected(EAGAIN);
    m_jobs.push_back(&job);
    m_cv.notify_all();
    m_cv.wait(lock, [&] { return job.done; });
    return job.result;
  }

 private:
  struct Job {
    const Prepared* prepared;
    std::expected<pid_t, int> result = std::unexpected(EAGAIN);
    bool done = false;
  };

  Spawner() {
    try {
      std::thread([this] { loop(); }).detach();
      m_running = true;
    } catch (const std::system_error&) {
      m_running = false;
    }
  }

  void loop() {
    // No handler of the host runs here, and each child starts with every signal blocked until its defaults are set.
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::unique_lock lock(m_mutex);
    while (true) {
      m_cv.wait(lock, [&] { return !m_jobs.empty(); });
      Job* job = m_jobs.front();
      m_jobs.pop_front();
      lock.unlock();
      auto result = fork_and_exec(*job->prepared);
      lock.lock();
      job->result = result;
      job->done = true;
      m_cv.notify_all();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<Job*> m_jobs;
  bool m_running = false;
};

}  // namespace

std::expected<pid_t, int> spawn_child(const ChildSpec& spec) {
  Prepared p;
  p.candidates = search_candidates(spec.program);
  for (const auto& candidate : p.candidates) p.candidate_ptrs.push_back(candidate.c_str());
  p.args.push_back(spec.program);
  p.args.insert(p.args.end(), spec.args.begin(), spec.args.end());
  p.argv = pointers(p.args);
  p.environment = spec.environment;
  p.envp = pointers(p.environment);
  if (spec.cwd) {
    p.cwd = spec.cwd->string();
    p.has_cwd = true;
  }
  p.lifetime = spec.lifetime;
  p.parent = ::getpid();

  int null_device = -1;
  const int given[3] = {spec.stdin_fd, spec.stdout_fd, spec.stderr_fd};
  for (int i = 0; i < 3; ++i) {
    if (given[i] < 0 && null_device < 0) {
      null_device = ::open("/dev/null", O_RDWR | O_CLOEXEC);
      if (null_device < 0) return std::unexpected(errno);
    }
    p.streams[i] = given[i] >= 0 ? given[i] : null_device;
  }
  auto started = Spawner::instance().run(p);
  if (null_device >= 0) ::close(null_device);
  return started;
}

std::vector<std::string> environment_with(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    if (!overrides.contains(std::string(text.substr(0, text.find('='))))) out.emplace_back(text);
  }
  for (const auto& [name, value] : overrides) out.push_back(name + "=" + value);
  return out;
}

}  // namespace zelkor
