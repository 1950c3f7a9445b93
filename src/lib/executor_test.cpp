#include "lib/executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>

namespace zelkor {
namespace {

using namespace std::chrono_literals;

// Threads of this process, as the kernel lists them.
std::size_t thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// Waits (bounded) until `done` holds.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  return done();
}

// Starts `count` tasks that all run at once, each waiting until the test lets them go.
class Burst {
 public:
  Burst(ThreadExecutor& executor, int count) : m_release(m_let_go.get_future().share()) {
    for (int i = 0; i < count; ++i) {
      executor.run_concurrent([this] {
        ++m_running;
        m_release.wait_for(30s);
      });
    }
  }
  ~Burst() { let_go(); }
  int running() const { return m_running; }
  void let_go() {
    if (!m_released.exchange(true)) m_let_go.set_value();
  }

 private:
  std::promise<void> m_let_go;
  std::shared_future<void> m_release;
  std::atomic<int> m_running = 0;
  std::atomic<bool> m_released = false;
};

TEST(ThreadExecutor, IdleWorkersEndAndThreadsReturnToTheFloor) {
  ThreadExecutor executor({}, 50ms);
  const std::size_t floor = thread_count();  // this thread and the serial worker
  constexpr int BURST = 200;
  {
    Burst burst(executor, BURST);
    ASSERT_TRUE(eventually([&] { return burst.running() == BURST; })) << "the tasks did not all run at once";
    EXPECT_EQ(executor.pool_size(), static_cast<std::size_t>(BURST));
    EXPECT_GE(thread_count(), floor + BURST);
  }
  executor.drain();
  EXPECT_TRUE(eventually([&] { return executor.pool_size() == 0; })) << executor.pool_size() << " workers stayed";
  EXPECT_TRUE(eventually([&] { return thread_count() <= floor; })) << thread_count() << " threads, floor " << floor;

  // The serial worker is not part of the pool and stays.
  std::promise<void> serial_ran;
  executor.run_serial([&] { serial_ran.set_value(); });
  EXPECT_EQ(serial_ran.get_future().wait_for(5s), std::future_status::ready);
}

TEST(ThreadExecutor, AfterShrinkingALongTaskStillNeverHoldsUpAQuickOne) {
  ThreadExecutor executor({}, 20ms);
  {
    Burst warm(executor, 8);
    ASSERT_TRUE(eventually([&] { return warm.running() == 8; }));
  }
  ASSERT_TRUE(eventually([&] { return executor.pool_size() == 0; }));
  // Repeated, so a worker that is just ending when a task arrives is met too.
  for (int round = 0; round < 20; ++round) {
    Burst slow(executor, 1);
    ASSERT_TRUE(eventually([&] { return slow.running() == 1; }));
    std::promise<void> quick;
    executor.run_concurrent([&] { quick.set_value(); });
    ASSERT_EQ(quick.get_future().wait_for(5s), std::future_status::ready) << "round " << round;
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 4 * 10));  // around the idle time
  }
}

TEST(ThreadExecutor, AWorkerIsReusedWhileItIsNotIdleForLong) {
  ThreadExecutor executor({}, 5s);
  for (int i = 0; i < 20; ++i) {
    std::promise<void> ran;
    executor.run_concurrent([&] { ran.set_value(); });
    ASSERT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
    executor.drain();
  }
  EXPECT_EQ(executor.pool_size(), 1u);
}

}  // namespace
}  // namespace zelkor
