/*
 * Follows the one-shot channel through its possible ends: a value received, a sender dropped, a
 * receiver dropped, and a wait that gives up. Senders are moved into pool tasks where the receiver
 * has to block, and a move of an end into a short-lived local serves as the drop.
 */
#include "platform/runtime/oneshot.h"

#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <string>
#include <thread>

#include "platform/runtime/spawn.h"

namespace olv::runtime {
namespace {

using namespace std::chrono_literals;

TEST(Oneshot, ValueCrossesThreadsOnce) {
  // A move-only type shows that the value is moved through the channel and not copied.
  auto [tx, rx] = oneshot::channel<std::unique_ptr<int>>();
  auto sender = spawn_joinable([tx = std::move(tx)]() mutable { return tx.send(std::make_unique<int>(42)).has_value(); });
  auto got = rx.recv();
  ASSERT_TRUE(got);
  EXPECT_EQ(**got, 42);
  EXPECT_TRUE(sender.join().value());
  // The value was taken out of the shared state, so sender_done is set with nothing stored, which
  // reads as closed.
  EXPECT_EQ(rx.recv().error(), WaitError::closed);
  EXPECT_EQ(rx.try_recv().error(), WaitError::closed);
}

TEST(Oneshot, DroppedSenderReportsClosed) {
  {
    auto [tx, rx] = oneshot::channel<int>();
    // With the sender alive and unused the answer is empty; after the drop below it turns into
    // closed.
    EXPECT_EQ(rx.try_recv().error(), WaitError::empty);
    { auto gone = std::move(tx); }
    EXPECT_EQ(rx.recv().error(), WaitError::closed);
  }
  {
    // Dropped while the receiver is already waiting.
    auto [tx, rx] = oneshot::channel<int>();
    std::latch waiting(1);
    auto dropper = spawn_joinable([&, tx = std::move(tx)]() mutable {
      waiting.wait();
      std::this_thread::sleep_for(5ms);  // most likely lets recv block first
      auto gone = std::move(tx);
    });
    waiting.count_down();
    EXPECT_EQ(rx.recv().error(), WaitError::closed);
    dropper.join();
  }
}

TEST(Oneshot, SendToDroppedReceiverGivesValueBack) {
  auto [tx, rx] = oneshot::channel<std::string>();
  { auto gone = std::move(rx); }
  auto sent = tx.send("kept");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().reason, WaitError::closed);
  EXPECT_EQ(sent.error().value, "kept");
  // A used sender cannot send again.
  EXPECT_FALSE(tx.send("again"));
}

// Giving up a wait changes nothing in the shared state, so the same receiver can time out, be
// cancelled and still get the value 3.
TEST(Oneshot, RecvTimesOutOrIsCancelledAndCanWaitAgain) {
  auto [tx, rx] = oneshot::channel<int>();
  EXPECT_EQ(rx.recv_for(10ms).error(), WaitError::timed_out);

  CancellationSource source;
  std::latch waiting(1);
  auto canceller = spawn_joinable([&] {
    waiting.wait();
    std::this_thread::sleep_for(5ms);
    source.cancel();
  });
  waiting.count_down();
  EXPECT_EQ(rx.recv(source.token()).error(), WaitError::cancelled);
  canceller.join();

  ASSERT_TRUE(tx.send(3));
  // A value already there wins over a cancelled token.
  EXPECT_EQ(rx.recv(source.token()).value(), 3);
}

}  // namespace
}  // namespace olv::runtime
