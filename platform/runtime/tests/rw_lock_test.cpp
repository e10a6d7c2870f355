/*
 * Checks the fair lock's queue order, cancellation, guard ownership and mutual exclusion. Most
 * tests hold the lock, start tasks that must queue behind it, and poll waiting() until the queue
 * has the expected length before letting go. That polling fixes the arrival order, which starting
 * tasks on a pool would not. Tasks report back through a journal, their join result or the locked
 * value itself.
 */
#include "platform/runtime/rw_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/runtime/channel.h"
#include "platform/runtime/spawn.h"
#include "platform/runtime/tests/test_util.h"

namespace olv::runtime {
namespace {

using testing::eventually;

// Records the order in which tasks obtained the lock.
struct Journal {
  // Needed because readers admitted together may add entries at the same time.
  std::mutex mutex;
  std::vector<std::string> entries;
  void add(std::string entry) {
    std::lock_guard lock(mutex);
    entries.push_back(std::move(entry));
  }
};

TEST(FairRwLock, ServesWaitersInArrivalOrder) {
  RwLock<int> lock(0);
  Journal journal;
  auto writer = lock.write();
  std::vector<JoinHandle<void>> tasks;
  // Each waiter is queued before the next is started.
  tasks.push_back(spawn_joinable([&] { auto g = lock.read(); journal.add("R1"); }));
  // Without this wait the pool could run the tasks in another order, and the expected journal
  // would be a matter of luck.
  ASSERT_TRUE(eventually([&] { return lock.waiting() == 1; }));
  tasks.push_back(spawn_joinable([&] { auto g = lock.write(); journal.add("W2"); }));
  ASSERT_TRUE(eventually([&] { return lock.waiting() == 2; }));
  tasks.push_back(spawn_joinable([&] { auto g = lock.read(); journal.add("R3"); }));
  ASSERT_TRUE(eventually([&] { return lock.waiting() == 3; }));
  { auto released = std::move(writer); }
  // Each entry is added while the guard is still held, so the journal shows the order of grants.
  for (auto& t : tasks) t.join();
  EXPECT_EQ(journal.entries, (std::vector<std::string>{"R1", "W2", "R3"}));
}

TEST(FairRwLock, ReadersAtTheHeadAreAdmittedTogether) {
  RwLock<int> lock(0);
  Journal journal;
  auto writer = lock.write();
  std::latch both_readers_inside(2);
  std::vector<JoinHandle<void>> tasks;
  for (auto name : {"R1", "R2"}) {
    tasks.push_back(spawn_joinable([&, name] {
      auto g = lock.read();
      // If readers were admitted one at a time, the first would wait here with the lock held and
      // the test would hang.
      both_readers_inside.arrive_and_wait();  // only passes if both hold at once
      journal.add(name);
    }));
  }
  ASSERT_TRUE(eventually([&] { return lock.waiting() == 2; }));
  tasks.push_back(spawn_joinable([&] { auto g = lock.write(); journal.add("W3"); }));
  ASSERT_TRUE(eventually([&] { return lock.waiting() == 3; }));
  { auto released = std::move(writer); }
  for (auto& t : tasks) t.join();
  ASSERT_EQ(journal.entries.size(), 3u);
  // R1 and R2 may log in either order; what counts is that the writer comes after both.
  EXPECT_EQ(journal.entries.back(), "W3");
}

TEST(FairRwLock, WaitingWriterHoldsBackLaterReaders) {
  RwLock<std::string> lock("before");
  std::optional<ReadGuard<std::string>> reader = lock.read();
  // The temporary guard lives to the end of the statement, so the assignment happens under the
  // lock.
  auto writer = spawn_joinable([&] { *lock.write() = "after"; });
  ASSERT_TRUE(eventually([&] { return lock.waiting() == 1; }));
  // The lock is held by a reader, which a second reader could join, but the queue is not empty and
  // that alone makes the try fail.
  EXPECT_FALSE(lock.try_read());  // would overtake the writer
  EXPECT_FALSE(lock.try_write());
  EXPECT_EQ(**reader, "before");
  reader.reset();
  writer.join();
  EXPECT_EQ(*lock.read(), "after");
}

TEST(FairRwLock, CancelledWaiterLeavesQueueAndQueueMovesOn) {
  RwLock<int> lock(0);
  auto held = lock.read();
  CancellationSource source;
  auto cancelled_writer = spawn_joinable([&] { return lock.write(source.token()).has_value(); });
  ASSERT_TRUE(eventually([&] { return lock.waiting() == 1; }));
  // This reader is compatible with the one holding the lock and queues purely because the writer
  // is ahead of it.
  auto reader = spawn_joinable([&] { return *lock.read(); });
  ASSERT_TRUE(eventually([&] { return lock.waiting() == 2; }));

  source.cancel();
  EXPECT_FALSE(cancelled_writer.join().value());
  // With the writer gone the reader joins the one still holding.
  EXPECT_EQ(reader.join().value(), 0);
  EXPECT_EQ(lock.waiting(), 0u);
  // The reader task has let go by now, but held is still a reader.
  EXPECT_FALSE(lock.try_write());
  { auto released = std::move(held); }
  EXPECT_TRUE(lock.try_write());  // the cancelled writer left nothing behind
}

TEST(FairRwLock, CancelledTaskReleasesTheGuardItHolds) {
  RwLock<int> lock(1);
  auto [tx, rx] = mpsc::unbounded_channel<int>();
  CancellationSource source;
  // Makes sure the task has its read guard before the writer starts. A writer that came first
  // would not queue, and the wait for one waiter would fail.
  std::latch holding(1);
  auto task = spawn_joinable([&, rx = std::move(rx)]() mutable {
    auto guard = lock.read();
    holding.count_down();
    // The cancelled recv returns normally, and leaving the lambda destroys the guard, which lets
    // the queued writer in.
    return rx.recv(source.token());  // nothing is ever sent
  });
  holding.wait();
  auto writer = spawn_joinable([&] {
    auto g = lock.write();
    *g = 2;
  });
  ASSERT_TRUE(eventually([&] { return lock.waiting() == 1; }));
  source.cancel();
  EXPECT_EQ(task.join().value().error(), WaitError::cancelled);
  EXPECT_TRUE(writer.join());
  EXPECT_EQ(*lock.read(), 2);
}

TEST(FairRwLock, GuardsReleaseExactlyOnceAndStdLocksWork) {
  RwLock<int> lock(0);
  {
    auto g = lock.write();
    // Ownership goes to moved and back to g. The emptied guard has a null lock_ and releases
    // nothing, so the lock stays held throughout and is freed once at the end of the block.
    auto moved = std::move(g);
    *moved = 5;
    g = std::move(moved);
    EXPECT_FALSE(lock.try_read());
  }
  auto a = lock.try_read();
  auto b = lock.try_read();
  ASSERT_TRUE(a && b);
  // Both guards read the 5 written above, hence 10.
  EXPECT_EQ(**a + **b, 10);
  a.reset();
  // One of the two readers is left, and that is enough to keep a writer out.
  EXPECT_FALSE(lock.try_write());
  b.reset();
  EXPECT_TRUE(lock.try_write());

  FairSharedMutex mutex;
  {
    std::shared_lock shared(mutex);
    EXPECT_TRUE(mutex.try_lock_shared());
    // Gives back the second shared hold by hand. The one owned by shared remains, so the exclusive
    // try below fails.
    mutex.unlock_shared();
    EXPECT_FALSE(mutex.try_lock());
  }
  std::unique_lock exclusive(mutex);
  EXPECT_FALSE(mutex.try_lock_shared());
}

TEST(FairRwLock, ExclusionHoldsUnderContention) {
  RwLock<int> lock(0);
  // Count the tasks inside each kind of section. They are atomic so that a broken lock shows up as
  // a wrong count and not as a data race on the counters.
  std::atomic<int> readers = 0, writers = 0;
  std::atomic<bool> violated = false;
  std::vector<JoinHandle<void>> tasks;
  for (int t = 0; t < 8; ++t) {
    tasks.push_back(spawn_joinable([&, t] {
      for (int i = 0; i < 500; ++i) {
        // One round in four writes. Since 500 is a multiple of 4, each task writes 125 times
        // whatever its t, which gives 8 * 125 = 1000 at the end.
        if ((i + t) % 4 == 0) {
          auto g = lock.write();
          if (++writers != 1 || readers != 0) violated = true;
          // A plain int: an update would be lost if two writers overlapped, and the final total
          // would fall short.
          ++*g;
          --writers;
        } else {
          auto g = lock.read();
          ++readers;
          if (writers != 0) violated = true;
          --readers;
        }
      }
    }));
  }
  for (auto& t : tasks) t.join();
  EXPECT_FALSE(violated);
  EXPECT_EQ(*lock.read(), 8 * 125);
}

}  // namespace
}  // namespace olv::runtime
