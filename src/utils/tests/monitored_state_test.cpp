/*
 * Checks a value holder whose subscribers receive later changes through a bounded queue: what get
 * returns, which sets are sent and logged, what a late or slow subscriber misses, and how waiting
 * ends. Only the last two tests block in a receive, with a second thread to close or wake it.
 */
#include "src/utils/monitored_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tools/testing/log_capture.h"

namespace olv::utils {
namespace {

using namespace std::chrono_literals;
using runtime::broadcast::RecvError;

TEST(MonitoredState, GetAnswersTheInitialValueAndTheLastSet) {
  auto state = MonitoredState<int>::create(7);
  EXPECT_EQ(state->get(), 7);
  state->set(8);  // nobody subscribed: the value still becomes current
  EXPECT_EQ(state->get(), 8);
}

TEST(MonitoredState, EqualValueSendsAndLogsNothing) {
  test::LogCapture log({"utils::monitored_state"});
  auto state = MonitoredState<int>::create(1);
  auto rx = state->subscribe();
  state->set(1);
  auto got = rx.try_recv();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, RecvError::Kind::empty);
  EXPECT_TRUE(log.texts().empty());

  state->set(2);
  EXPECT_EQ(log.texts(), std::vector<std::string>{"New state: 2"});
}

TEST(MonitoredState, SubscriberSeesOnlyLaterValues) {
  auto state = MonitoredState<int>::create(0);
  // 1 to 3 are sent before anyone subscribes and are not replayed, so 4 is the first value
  // received.
  for (int v = 1; v <= 3; ++v) state->set(v);
  auto rx = state->subscribe();
  state->set(4);
  EXPECT_EQ(rx.try_recv(), 4);
  EXPECT_FALSE(rx.try_recv());
}

TEST(MonitoredState, ABAPutsThreeValuesAndARepeatOne) {
  auto state = MonitoredState<int>::create(0);
  auto rx = state->subscribe();
  state->set(1);
  state->set(2);
  state->set(1);
  // Only this set repeats the current value; the 1 before it follows a 2 and counts as a change.
  // The queue therefore holds 1, 2, 1.
  state->set(1);
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_EQ(rx.try_recv(), 2);
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_EQ(rx.try_recv().error().kind, RecvError::Kind::empty);
}

// Sixteen values fit; the seventeenth overwrites the first, which the slow
// subscriber learns as a lag of one before it gets the rest in order.
TEST(MonitoredState, SlowSubscriberLagsOnlyPastSixteen) {
  for (int count : {16, 17}) {
    SCOPED_TRACE(count);
    auto state = MonitoredState<int>::create(0);
    auto rx = state->subscribe();
    for (int v = 1; v <= count; ++v) state->set(v);
    int first = 1;
    if (count == 17) {
      auto lag = rx.try_recv();
      ASSERT_FALSE(lag);
      EXPECT_EQ(lag.error().kind, RecvError::Kind::lagged);
      EXPECT_EQ(lag.error().skipped, 1u);
      // The overwritten value was 1, so reading resumes at 2.
      first = 2;
    }
    for (int v = first; v <= count; ++v) EXPECT_EQ(rx.try_recv(), v);
    EXPECT_EQ(rx.try_recv().error().kind, RecvError::Kind::empty);
  }
}

TEST(MonitoredState, DroppedHolderClosesAfterQueuedValues) {
  auto state = MonitoredState<int>::create(0);
  auto rx = state->subscribe();
  state->set(5);
  std::thread dropper([&] {
    // The delay makes it likely that the receiver is already waiting, but the expected results do
    // not depend on it.
    std::this_thread::sleep_for(20ms);
    state.reset();
  });
  EXPECT_EQ(rx.recv(), 5);
  auto closed = rx.recv();  // waits until the holder is gone
  // Joined before the assertion: a failing ASSERT returns at once, and destroying a joinable
  // thread would end the program.
  dropper.join();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().kind, RecvError::Kind::closed);
}

TEST(MonitoredState, WaitingSubscriberWakesOnSet) {
  auto state = MonitoredState<int>::create(0);
  auto rx = state->subscribe();
  std::thread setter([&] {
    std::this_thread::sleep_for(20ms);
    state->set(9);
  });
  // The five seconds are only an upper bound, so a missed wake-up fails the test instead of
  // hanging it.
  EXPECT_EQ(rx.recv_for(5s), 9);
  setter.join();
}

}  // namespace
}  // namespace olv::utils
