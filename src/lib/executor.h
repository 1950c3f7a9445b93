#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace zelkor {

using Task = std::function<void()>;

// Runs work off the UI thread and hands results back to it.
class Executor {
 public:
  virtual ~Executor() = default;
  virtual void run_concurrent(Task task) = 0;  // any number at once
  virtual void run_serial(Task task) = 0;      // one queue, call order
  virtual void post_to_ui(Task task) = 0;      // the one way back to the thread that owns GTK
};

// How long a pool worker waits for new work before it ends.
inline constexpr std::chrono::milliseconds WORKER_IDLE_TIME{30'000};

// A cached thread pool: idle workers are reused, new ones start when all are busy, so a long model stream
// never holds up a quick command; a worker left idle for `idle_time` ends, so a burst of calls does not
// leave its threads behind. Plus one serial worker, which stays.
class ThreadExecutor : public Executor {
 public:
  // `post` hands a task to the UI thread; the default runs it on the calling worker (tests).
  explicit ThreadExecutor(std::function<void(Task)> post = {}, std::chrono::milliseconds idle_time = WORKER_IDLE_TIME);
  ~ThreadExecutor() override;

  void run_concurrent(Task task) override;
  void run_serial(Task task) override;
  void post_to_ui(Task task) override;

  // Waits for running tasks to end (used at shutdown and by tests).
  void drain();

  // Pool workers alive now, busy or idle (the serial worker is not counted).
  std::size_t pool_size() const;

 private:
  void worker_loop();
  void retire(std::unique_lock<std::mutex>& lock);
  void serial_loop();

  std::function<void(Task)> m_post;
  std::chrono::milliseconds m_idle_time;
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  std::condition_variable m_idle_cv;
  std::deque<Task> m_queue;
  std::size_t m_waiting = 0;  // workers waiting for a task
  std::size_t m_busy = 0;
  bool m_stopping = false;
  std::map<std::thread::id, std::thread> m_workers;
  std::thread m_retired;  // the last worker that ended, joined by the next one that ends (or at destruction)

  std::mutex m_serial_mutex;
  std::condition_variable m_serial_cv;
  std::deque<Task> m_serial_queue;
  bool m_serial_busy = false;
  bool m_serial_stopping = false;
  std::thread m_serial_thread;
};

}  // namespace zelkor
