/*
 * Tests the many-sender, single-receiver channel in its bounded and unbounded forms. They check
 * order, the difference between empty, full, closed, cancelled and timed out, and that a failed
 * send hands its value back. Blocking calls run as pool tasks that own their sender, because a
 * channel closes for the receiver when the last sender is gone.
 */
#include "platform/runtime/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/spawn.h"
#include "platform/runtime/tests/test_util.h"

namespace olv::runtime {
namespace {

using namespace std::chrono_literals;

TEST(Mpsc, DeliversInOrderThenClosesWhenLastSenderGoes) {
  auto [tx, rx] = mpsc::unbounded_channel<int>();
  {
    auto tx2 = tx;
    ASSERT_TRUE(tx.send(1));
    ASSERT_TRUE(tx2.send(2));
    // Moving a sender does not add one: tx is left empty, so when tx2 and moved end with this
    // block no sender remains. The three values are still delivered before closed is reported.
    auto moved = std::move(tx);
    ASSERT_TRUE(moved.send(3));
  }
  EXPECT_EQ(rx.recv().value(), 1);
  EXPECT_EQ(rx.recv().value(), 2);
  EXPECT_EQ(rx.try_recv().value(), 3);
  EXPECT_EQ(rx.recv().error(), WaitError::closed);
  EXPECT_EQ(rx.try_recv().error(), WaitError::closed);
}

TEST(Mpsc, WaitingReceiverSeesCloseAndEmptyIsNotClosed) {
  auto [tx, rx] = mpsc::unbounded_channel<int>();
  EXPECT_EQ(rx.try_recv().error(), WaitError::empty);
  EXPECT_EQ(rx.recv_for(5ms).error(), WaitError::timed_out);
  // The task takes over the only sender, so dropping it there closes the channel under the waiting
  // recv.
  auto dropper = spawn_joinable([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(5ms);  // most likely lets recv block first
    auto gone = std::move(tx);
  });
  EXPECT_EQ(rx.recv().error(), WaitError::closed);
  dropper.join();
}

TEST(Mpsc, SendToDroppedReceiverFailsWithValue) {
  auto [tx, rx] = mpsc::channel<std::string>(4);
  { auto gone = std::move(rx); }
  auto sent = tx.send("lost");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().reason, WaitError::closed);
  EXPECT_EQ(sent.error().value, "lost");
  EXPECT_EQ(tx.try_send("x").error().reason, WaitError::closed);
}

TEST(Mpsc, BoundedSenderWaitsForRoom) {
  auto [tx, rx] = mpsc::channel<int>(1);
  ASSERT_TRUE(tx.send(1));
  EXPECT_EQ(tx.try_send(2).error().reason, WaitError::full);

  std::atomic<bool> second_sent = false;
  // The init-capture gives the task its own copy of the sender, and the outer tx stays usable.
  auto sender = spawn_joinable([&, tx = tx]() mutable {
    bool ok = tx.send(2).has_value();
    second_sent = true;
    return ok;
  });
  // Holds whatever the timing: value 1 fills the single slot, so the second send cannot return
  // before the recv below.
  EXPECT_FALSE(second_sent);  // no room until the first value is taken
  EXPECT_EQ(rx.recv().value(), 1);
  EXPECT_TRUE(sender.join().value());
  EXPECT_EQ(rx.recv().value(), 2);
}

TEST(Mpsc, BlockedSenderIsReleasedByCancelOrReceiverDrop) {
  auto [tx, rx] = mpsc::channel<int>(1);
  ASSERT_TRUE(tx.send(1));

  CancellationSource source;
  // Just this sender gets the token. The other one has none and stays blocked until the receiver
  // is dropped, so each release is seen separately.
  auto cancelled = spawn_joinable([&, tx = tx]() mutable { return tx.send(2, source.token()); });
  auto closed = spawn_joinable([tx = tx]() mutable { return tx.send(3); });
  std::this_thread::sleep_for(5ms);  // most likely lets both block first
  source.cancel();
  auto first = cancelled.join().value();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().reason, WaitError::cancelled);
  EXPECT_EQ(first.error().value, 2);

  { auto gone = std::move(rx); }
  auto second = closed.join().value();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().reason, WaitError::closed);
}

TEST(Mpsc, RecvHonoursCancellation) {
  auto [tx, rx] = mpsc::unbounded_channel<int>();
  CancellationSource source;
  auto canceller = spawn_joinable([&] {
    std::this_thread::sleep_for(5ms);
    source.cancel();
  });
  EXPECT_EQ(rx.recv(source.token()).error(), WaitError::cancelled);
  canceller.join();
  // The channel itself is untouched.
  ASSERT_TRUE(tx.send(9));
  EXPECT_EQ(rx.recv().value(), 9);
}

// Four producers push 2000 pairs each through 8 slots, so they keep running into a full channel.
// Order is promised per producer, not between them.
TEST(Mpsc, ManyProducersKeepTheirOwnOrder) {
  constexpr int kProducers = 4, kEach = 2000;
  auto [tx, rx] = mpsc::channel<std::pair<int, int>>(8);
  std::vector<JoinHandle<void>> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.push_back(spawn_joinable([p, tx = tx]() mutable {
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(tx.send({p, i}));
    }));
  }
  { auto gone = std::move(tx); }
  // Holds the index expected next from each producer; a lost, repeated or reordered pair makes the
  // comparison fail.
  std::vector<int> next(kProducers, 0);
  int total = 0;
  // Ends when recv reports closed, which needs the test's own sender dropped above as well as the
  // copies in the finished tasks.
  while (auto item = rx.recv()) {
    auto [p, i] = *item;
    EXPECT_EQ(i, next[p]++);
    ++total;
  }
  EXPECT_EQ(total, kProducers * kEach);
  for (auto& h : producers) EXPECT_TRUE(h.join());
}

}  // namespace
}  // namespace olv::runtime
