#include "platform/runtime/thread_pool.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/spawn.h"
#include "platform/runtime/tests/test_util.h"

namespace olv::runtime {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

TEST(ThreadPool, GrowsSoThatBlockedTasksCannotStarveOthers) {
  ThreadPool pool({.core_threads = 1, .max_threads = 64});
  constexpr int kTasks = 32;
  // Every task waits for all the others: only possible if all run at once.
  std::latch all_running(kTasks);
  std::latch done(kTasks);
  for (int i = 0; i < kTasks; ++i) {
    ASSERT_TRUE(pool.submit([&] {
      all_running.arrive_and_wait();
      done.count_down();
    }));
  }
  done.wait();
  EXPECT_GE(pool.thread_count(), std::size_t{kTasks});
}

// Tasks submitted one after another, each once the last has ended, all run on
// the worker that went idle last, whichever others wait beside it.
TEST(ThreadPool, TheWorkerIdleLastTakesTheNextTask) {
  constexpr std::size_t kWorkers = 4;
  ThreadPool pool({.core_threads = kWorkers, .max_threads = kWorkers});
  std::latch all_running(kWorkers);
  for (std::size_t i = 0; i < kWorkers; ++i) pool.submit([&] { all_running.arrive_and_wait(); });
  ASSERT_TRUE(eventually([&] { return pool.idle_count() == kWorkers; }));
  std::vector<std::thread::id> ran_on;
  for (int i = 0; i < 8; ++i) {
    std::latch ran(1);
    pool.submit([&] {
      ran_on.push_back(std::this_thread::get_id());
      ran.count_down();
    });
    ran.wait();
    ASSERT_TRUE(eventually([&] { return pool.idle_count() == kWorkers; }));
  }
  for (const auto& id : ran_on) EXPECT_EQ(id, ran_on.front());
}

TEST(ThreadPool, IdleWorkersRetireDownToCore) {
  ThreadPool pool({.core_threads = 1, .max_threads = 16, .idle_timeout = 20ms});
  std::latch all_running(8);
  for (int i = 0; i < 8; ++i) pool.submit([&] { all_running.arrive_and_wait(); });
  all_running.wait();
  EXPECT_TRUE(eventually([&] { return pool.thread_count() == 1; }));
  // The pool still works after retiring.
  std::latch ran(1);
  pool.submit([&] { ran.count_down(); });
  ran.wait();
}

TEST(ThreadPool, QueuesOnceAtMaxThreadsAndShutdownDrainsQueue) {
  ThreadPool pool({.core_threads = 0, .max_threads = 2});
  std::latch release(1);
  std::latch both_blocked(2);
  std::atomic<int> queued_ran = 0;
  for (int i = 0; i < 2; ++i) {
    pool.submit([&] {
      both_blocked.count_down();
      release.wait();
    });
  }
  for (int i = 0; i < 5; ++i) pool.submit([&] { ++queued_ran; });
  both_blocked.wait();
  EXPECT_EQ(pool.thread_count(), 2u);
  EXPECT_EQ(queued_ran, 0);
  release.count_down();
  pool.shutdown();
  EXPECT_EQ(queued_ran, 5);
  EXPECT_EQ(pool.thread_count(), 0u);
  EXPECT_FALSE(pool.submit([] {}));
}

TEST(ThreadPool, ThrowingTaskLeavesPoolWorking) {
  ThreadPool pool({.core_threads = 1, .max_threads = 1});
  pool.submit([] { throw std::runtime_error("boom"); });
  std::latch ran(1);
  pool.submit([&] { ran.count_down(); });
  ran.wait();
}

// Address space just above what the process holds: no new thread's stack fits.
void starve_thread_starts() {
  std::ifstream status("/proc/self/status");
  long kib = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) == 0) kib = std::atol(line.c_str() + 7);
  }
  rlimit limit{};
  ::getrlimit(RLIMIT_AS, &limit);
  limit.rlim_cur = static_cast<rlim_t>(kib + 1024) * 1024;
  ::setrlimit(RLIMIT_AS, &limit);
}

TEST(ThreadPool, AThreadThatCannotStartLeavesItsTasksToTheRunningWorkers) {
  // In a fresh child process: the limit must not reach the other tests, and
  // no stack that an earlier test's threads left cached may serve a new thread.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ThreadPool pool({.core_threads = 1, .max_threads = 8});
        std::latch release(1);
        std::atomic<int> ran = 0;
        pool.submit([&] { release.wait(); });
        starve_thread_starts();
        try {
          for (int i = 0; i < 3; ++i) pool.submit([&] { ++ran; });
        } catch (...) {
          std::_Exit(8);  // the failure escaped to the caller
        }
        const bool one_worker = pool.thread_count() == 1;
        release.count_down();
        const bool all_ran = eventually([&] { return ran == 3; });
        // With no worker at all, nobody would take a task: it is refused.
        ThreadPool idle({.core_threads = 0, .max_threads = 8});
        const bool refused = !idle.submit([] {});
        // Without the work of an exit, for which the starved address space
        // has no room (a sanitizer's leak check maps a stack of its own).
        std::_Exit((one_worker ? 0 : 1) | (all_ran ? 0 : 2) | (refused ? 0 : 4));
      },
      ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

TEST(Spawn, DetachedTaskMayOwnMoveOnlyState) {
  auto value = std::make_unique<int>(7);
  std::latch done(1);
  int seen = 0;
  ASSERT_TRUE(spawn([v = std::move(value), &seen, &done] {
    seen = *v;
    done.count_down();
  }));
  done.wait();
  EXPECT_EQ(seen, 7);
}

TEST(Spawn, JoinReturnsResultOrFailure) {
  EXPECT_EQ(spawn_joinable([] { return std::string("hello"); }).join().value(), "hello");

  std::atomic<bool> ran = false;
  EXPECT_TRUE(spawn_joinable([&] { ran = true; }).join().has_value());
  EXPECT_TRUE(ran);

  auto failed = spawn_joinable([]() -> int { throw std::runtime_error("disk full"); }).join();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, JoinError::Kind::failed);
  EXPECT_EQ(failed.error().message, "disk full");
}

TEST(Spawn, JoinWaitCanTimeOutOrBeCancelledAndTryAgain) {
  std::latch release(1);
  auto handle = spawn_joinable([&] {
    release.wait();
    return 5;
  });
  auto timed_out = handle.join_for(10ms);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().kind, JoinError::Kind::timed_out);

  CancellationSource source;
  source.cancel();
  auto cancelled = handle.join(source.token());
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, JoinError::Kind::cancelled);

  release.count_down();
  EXPECT_EQ(handle.join().value(), 5);
  auto again = handle.join();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, JoinError::Kind::dropped);
}

TEST(Spawn, TaskRefusedByStoppedPoolReportsDropped) {
  ThreadPool pool;
  pool.shutdown();
  EXPECT_FALSE(spawn([] {}, pool));
  auto result = spawn_joinable([] { return 1; }, pool).join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, JoinError::Kind::dropped);
}

}  // namespace
}  // namespace olv::runtime
