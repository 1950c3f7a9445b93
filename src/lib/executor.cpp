#include "lib/executor.h"

#include <vector>

namespace zelkor {

ThreadExecutor::ThreadExecutor(std::function<void(Task)> post, std::chrono::milliseconds idle_time)
    : m_post(std::move(post)), m_idle_time(idle_time) {
  m_serial_thread = std::thread([this] { serial_loop(); });
}

ThreadExecutor::~ThreadExecutor() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
    // From here on no worker retires itself: each one left is joined below.
    for (auto& [id, worker] : m_workers) workers.push_back(std::move(worker));
    m_workers.clear();
    if (m_retired.joinable()) workers.push_back(std::move(m_retired));
  }
  m_cv.notify_all();
  {
    std::lock_guard lock(m_serial_mutex);
    m_serial_stopping = true;
  }
  m_serial_cv.notify_all();
  for (auto& worker : workers) worker.join();
  m_serial_thread.join();
}

void ThreadExecutor::run_concurrent(Task task) {
  std::lock_guard lock(m_mutex);
  m_queue.push_back(std::move(task));
  // Every queued task needs a waiting worker of its own; with none spare, a new one starts.
  if (m_queue.size() > m_waiting) {
    std::thread worker([this] { worker_loop(); });
    auto id = worker.get_id();
    m_workers.emplace(id, std::move(worker));
  } else {
    m_cv.notify_one();
  }
}

void ThreadExecutor::worker_loop() {
  std::unique_lock lock(m_mutex);
  while (true) {
    ++m_waiting;
    m_cv.wait_for(lock, m_idle_time, [this] { return m_stopping || !m_queue.empty(); });
    --m_waiting;
    if (m_queue.empty()) {
      if (!m_stopping) retire(lock);
      return;
    }
    auto task = std::move(m_queue.front());
    m_queue.pop_front();
    ++m_busy;
    lock.unlock();
    task();
    lock.lock();
    --m_busy;
    m_idle_cv.notify_all();
  }
}

// The worker leaves the pool; the worker that ended before it is joined here, so at most one ended thread
// waits to be joined at any time.
void ThreadExecutor::retire(std::unique_lock<std::mutex>& lock) {
  auto self = m_workers.extract(std::this_thread::get_id());
  std::thread previous = std::move(m_retired);
  m_retired = std::move(self.mapped());
  lock.unlock();
  if (previous.joinable()) previous.join();
}

std::size_t ThreadExecutor::pool_size() const {
  std::lock_guard lock(m_mutex);
  return m_workers.size();
}

void ThreadExecutor::run_serial(Task task) {
  std::lock_guard lock(m_serial_mutex);
  m_serial_queue.push_back(std::move(task));
  m_serial_cv.notify_one();
}

void ThreadExecutor::serial_loop() {
  std::unique_lock lock(m_serial_mutex);
  while (true) {
    m_serial_cv.wait(lock, [this] { return m_serial_stopping || !m_serial_queue.empty(); });
    if (m_serial_queue.empty()) return;
    auto task = std::move(m_serial_queue.front());
    m_serial_queue.pop_front();
    m_serial_busy = true;
    lock.unlock();
    task();
    lock.lock();
    m_serial_busy = false;
    m_serial_cv.notify_all();
  }
}

void ThreadExecutor::post_to_ui(Task task) {
  if (m_post) {
    m_post(std::move(task));
  } else {
    task();
  }
}

void ThreadExecutor::drain() {
  {
    std::unique_lock lock(m_mutex);
    m_idle_cv.wait(lock, [this] { return m_queue.empty() && m_busy == 0; });
  }
  std::unique_lock lock(m_serial_mutex);
  m_serial_cv.wait(lock, [this] { return m_serial_queue.empty() && !m_serial_busy; });
}

}  // namespace zelkor
