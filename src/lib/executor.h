#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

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

// A cached thread pool: idle workers are reused, new ones start when all are busy, so a long
// model stream never holds up a quick command. Plus one serial worker.
class ThreadExecutor : public Executor {
 public:
  // `post` hands a task to the UI thread; the default runs it on the calling worker (tests).
  explicit ThreadExecutor(std::function<void(Task)> post = {});
  ~ThreadExecutor() override;

  void run_concurrent(Task task) override;
  void run_serial(Task task) override;
  void post_to_ui(Task task) override;

  // Waits for running tasks to end (used at shutdown and by tests).
  void drain();

 private:
  void worker_loop();
  void serial_loop();

  std::function<void(Task)> m_post;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::condition_variable m_idle_cv;
  std::deque<Task> m_queue;
  std::size_t m_idle = 0;
  std::size_t m_busy = 0;
  bool m_stopping = false;
  std::vector<std::thread> m_workers;

  std::mutex m_serial_mutex;
  std::condition_variable m_serial_cv;
  std::deque<Task> m_serial_queue;
  bool m_serial_busy = false;
  std::thread m_serial_thread;
};

}  // namespace zelkor
