/*
 * Checks sleeping and delayed callbacks against real time on the steady clock. Lower time bounds
 * are exact, since neither a sleep nor a timer may end early, and callbacks report back through
 * latches.
 */
#include "platform/runtime/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/runtime/spawn.h"

namespace olv::runtime {
namespace {

using namespace std::chrono_literals;

TEST(Sleep, CancelledEarlyFromAnotherThread) {
  CancellationSource source;
  auto start = Clock::now();
  auto canceller = spawn_joinable([&] {
    // Give the sleeper a moment to be asleep; correctness does not depend on it.
    std::this_thread::sleep_for(10ms);
    source.cancel();
  });
  EXPECT_TRUE(sleep_for(1h, source.token()));
  // Only has to tell a cancelled sleep from one that runs its full hour, so the bound can be
  // loose.
  EXPECT_LT(Clock::now() - start, 30s);
  canceller.join();
}

TEST(Sleep, AlreadyCancelledReturnsAtOnceAndUncancelledRunsFullTime) {
  CancellationSource cancelled;
  cancelled.cancel();
  EXPECT_TRUE(sleep_for(1h, cancelled.token()));

  CancellationSource live;
  auto start = Clock::now();
  EXPECT_FALSE(sleep_for(20ms, live.token()));
  EXPECT_GE(Clock::now() - start, 20ms);
  EXPECT_FALSE(sleep_for(1ms));
}

TEST(Timer, FiresOnItsPoolNoEarlierThanDue) {
  ThreadPool pool;
  std::latch fired(1);
  auto start = Clock::now();
  Clock::time_point fired_at;
  run_after(20ms, [&] {
    // A plain variable is enough: the write comes before count_down() and the read after wait(),
    // which orders the two.
    fired_at = Clock::now();
    fired.count_down();
  }, pool);
  fired.wait();
  EXPECT_GE(fired_at - start, 20ms);
}

TEST(Timer, CancelledTimerNeverRuns) {
  // One worker runs callbacks in the order the timer thread hands them over.
  ThreadPool pool({.core_threads = 1, .max_threads = 1});
  std::atomic<bool> cancelled_ran = false;
  std::latch later_ran(1);
  auto cancelled = run_after(10ms, [&] { cancelled_ran = true; }, pool);
  // Due 30 ms after the first timer and run by the same single worker: once it has run, an
  // uncancelled first callback would have run too.
  auto later = run_after(40ms, [&] { later_ran.count_down(); }, pool);
  EXPECT_TRUE(cancelled.cancel());
  EXPECT_FALSE(cancelled.cancel());
  later_ran.wait();
  pool.shutdown();
  EXPECT_FALSE(cancelled_ran);
  EXPECT_FALSE(later.cancel());  // already handed to the pool
  EXPECT_FALSE(TimerHandle().cancel());
}

TEST(Timer, EqualDeadlinesFireInSchedulingOrder) {
  ThreadPool pool({.core_threads = 1, .max_threads = 1});
  std::mutex mutex;
  std::vector<int> order;
  std::latch all(5);
  // One shared time point makes the deadlines tie exactly; computed per timer they would differ
  // and the ids would decide nothing.
  auto when = Clock::now() + 20ms;
  for (int i = 0; i < 5; ++i) {
    run_at(when, [&, i] {
      std::lock_guard lock(mutex);
      order.push_back(i);
      all.count_down();
    }, pool);
  }
  all.wait();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace olv::runtime
