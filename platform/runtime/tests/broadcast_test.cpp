/*
 * Exercises the broadcast channel: how slow receivers learn what they missed, where new
 * subscribers start, and how a channel ends. Values are plain counters, so each test can tell
 * which ones were lost from the next one received. The blocking cases run receivers as pool tasks
 * and collect what they saw through join handles.
 */
#include "platform/runtime/broadcast.h"

#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>

#include "platform/runtime/spawn.h"

namespace olv::runtime {
namespace {

using namespace std::chrono_literals;
using Kind = broadcast::RecvError::Kind;

// With capacity 16 and 40 sent, values 1 to 24 are overwritten and 25 to 40 are held, so lagged is
// 24 and first_after is 25.
struct LagCase {
  std::size_t capacity;
  int sent;
  std::uint64_t lagged;  // 0: no lag report
  int first_after;       // first value received after the report
};

class BroadcastLag : public ::testing::TestWithParam<LagCase> {};

TEST_P(BroadcastLag, ReportsSkippedCountThenOldestHeld) {
  const auto& c = GetParam();
  auto [tx, rx] = broadcast::channel<int>(c.capacity);
  // Each send reports how many receivers it reached, here the single rx.
  for (int v = 1; v <= c.sent; ++v) ASSERT_EQ(tx.send(v).value(), 1u);
  if (c.lagged > 0) {
    auto r = rx.recv();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::lagged);
    EXPECT_EQ(r.error().skipped, c.lagged);
  }
  // The lag report uses up no value: reading goes on from the oldest one held up to the last one
  // sent.
  for (int v = c.first_after; v <= c.sent; ++v) EXPECT_EQ(rx.recv().value(), v);
  EXPECT_EQ(rx.try_recv().error().kind, Kind::empty);
}

INSTANTIATE_TEST_SUITE_P(Cases, BroadcastLag,
                         ::testing::Values(LagCase{16, 16, 0, 1},   // exactly full: nothing lost
                                           LagCase{16, 17, 1, 2},   // one behind
                                           LagCase{16, 40, 24, 25},
                                           LagCase{64, 65, 1, 2},
                                           LagCase{1, 3, 2, 3}));

// The late subscriber joins after three sends and sees just "d", while the first receiver still
// reads all four from its own position.
TEST(Broadcast, SubscriberGetsOnlyLaterValuesEachReceiverIndependently) {
  auto [tx, first] = broadcast::channel<std::string>(16);
  for (auto v : {"a", "b", "c"}) ASSERT_TRUE(tx.send(v));
  auto late = tx.subscribe();
  EXPECT_EQ(tx.receiver_count(), 2u);
  EXPECT_EQ(tx.send("d").value(), 2u);
  EXPECT_EQ(late.recv().value(), "d");
  for (auto v : {"a", "b", "c", "d"}) EXPECT_EQ(first.recv().value(), v);
  auto resub = first.resubscribe();
  EXPECT_EQ(resub.try_recv().error().kind, Kind::empty);
}

TEST(Broadcast, ClosedOnlyAfterSendersGoneAndBufferDrained) {
  auto [tx, rx] = broadcast::channel<int>(16);
  auto copy = tx;
  // One more than the capacity of 16, so value 1 is lost and the first recv below reports lag.
  for (int v = 1; v <= 17; ++v) ASSERT_TRUE(tx.send(v));
  { auto gone = std::move(tx); }
  EXPECT_EQ(rx.recv().error().kind, Kind::lagged);
  // The buffered values outlive the sender that sent them.
  for (int v = 2; v <= 17; ++v) EXPECT_EQ(rx.recv().value(), v);
  EXPECT_EQ(rx.try_recv().error().kind, Kind::empty);  // the copy still sends
  { auto gone = std::move(copy); }
  EXPECT_EQ(rx.recv().error().kind, Kind::closed);
  EXPECT_EQ(rx.try_recv().error().kind, Kind::closed);
}

TEST(Broadcast, SendWithoutReceiversIsNotKept) {
  auto [tx, rx] = broadcast::channel<int>(4);
  { auto gone = std::move(rx); }
  // With nobody listening the value comes back in the error. The sender stays usable, and the
  // later subscriber gets 2 first, which shows that 1 was not stored.
  auto sent = tx.send(1);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().reason, WaitError::closed);
  EXPECT_EQ(sent.error().value, 1);
  auto later = tx.subscribe();
  ASSERT_TRUE(tx.send(2));
  EXPECT_EQ(later.recv().value(), 2);
}

TEST(Broadcast, WaitingReceiversWakeForValueCloseAndCancel) {
  auto [tx, rx] = broadcast::channel<int>(16);
  auto rx2 = tx.subscribe();
  std::latch both(2);
  struct Seen {
    int value = -1;
    // Stays at empty if the second recv wrongly yields a value, so the check for closed below
    // fails.
    Kind end = Kind::empty;
  };
  auto reader = [&](broadcast::Receiver<int>& r) {
    both.count_down();
    Seen seen;
    seen.value = r.recv().value_or(-1);
    if (auto end = r.recv(); !end) seen.end = end.error().kind;
    return seen;
  };
  auto h1 = spawn_joinable([&] { return reader(rx); });
  auto h2 = spawn_joinable([&] { return reader(rx2); });
  // The latch shows that both tasks have started, not that they are blocked. A reader that comes
  // late still finds 7 in the buffer, so the result is the same either way.
  both.wait();
  std::this_thread::sleep_for(5ms);  // most likely lets both block first
  ASSERT_EQ(tx.send(7).value(), 2u);
  { auto gone = std::move(tx); }
  for (auto* h : {&h1, &h2}) {
    auto seen = h->join().value();
    EXPECT_EQ(seen.value, 7);
    EXPECT_EQ(seen.end, Kind::closed);
  }

  auto [tx3, rx3] = broadcast::channel<int>(2);
  EXPECT_EQ(rx3.recv_for(5ms).error().kind, Kind::timed_out);
  CancellationSource source;
  auto canceller = spawn_joinable([&] {
    std::this_thread::sleep_for(5ms);
    source.cancel();
  });
  EXPECT_EQ(rx3.recv(source.token()).error().kind, Kind::cancelled);
  canceller.join();
}

}  // namespace
}  // namespace olv::runtime
