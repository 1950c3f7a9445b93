#include "lib/executor.h"

namespace zelkor {

ThreadExecutor::ThreadExecutor(std::function<void(Task)> post) : m_post(std::move(post)) {
  m_serial_thread = std::thread([this] { serial_loop(); });
}

ThreadExecutor::~ThreadExecutor() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_cv.notify_all();
  {
    std::lock_guard lock(m_serial_mutex);
    m_stopping = true;
  }
  m_serial_cv.notify_all();
  for (auto& worker : m_workers) worker.join();
  m_serial_thread.join();
}

void ThreadExecutor::run_concurrent(Task task) {
  std::lock_guard lock(m_mutex);
  m_queue.push_back(std::move(task));
  if (m_idle == 0) {
    m_workers.emplace_back([this] { worker_loop(); });
  } else {
    --m_idle;  // reserve the idle worker so a burst starts enough threads
    m_cv.notify_one();
  }
}

void ThreadExecutor::worker_loop() {
  std::unique_lock lock(m_mutex);
  while (true) {
    m_cv.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
    if (m_queue.empty()) return;
    auto task = std::move(m_queue.front());
    m_queue.pop_front();
    ++m_busy;
    lock.unlock();
    task();
    lock.lock();
    --m_busy;
    ++m_idle;
    m_idle_cv.notify_all();
  }
}

void ThreadExecutor::run_serial(Task task) {
  std::lock_guard lock(m_serial_mutex);
  m_serial_queue.push_back(std::move(task));
  m_serial_cv.notify_one();
}

void ThreadExecutor::serial_loop() {
  std::unique_lock lock(m_serial_mutex);
  while (true) {
    m_serial_cv.wait(lock, [this] { return m_stopping || !m_serial_queue.empty(); });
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
