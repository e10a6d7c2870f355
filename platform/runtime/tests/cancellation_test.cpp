/*
 * Covers cancellation from source to token to callback, and down a chain of child sources.
 * Counters and flags set by the callbacks show when each one ran.
 */
#include "platform/runtime/cancellation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>

namespace olv::runtime {
namespace {

TEST(Cancellation, DefaultTokenIsNeverCancelled) {
  CancellationToken token;
  EXPECT_FALSE(token.can_be_cancelled());
  EXPECT_FALSE(token.is_cancelled());
  bool ran = false;
  auto registration = token.on_cancel([&] { ran = true; });
  EXPECT_FALSE(ran);
  EXPECT_FALSE(token.child().is_cancelled());
}

TEST(Cancellation, CallbacksRunOnceAndLateOnesRunAtOnce) {
  CancellationSource source;
  auto token = source.token();
  int first = 0, second = 0, dropped = 0;
  auto r1 = token.on_cancel([&] { ++first; });
  // Dropping r3 before the cancel unregisters its callback, so dropped stays 0.
  auto r2 = token.on_cancel([&] { ++second; });
  { auto r3 = token.on_cancel([&] { ++dropped; }); }

  source.cancel();
  source.cancel();
  EXPECT_TRUE(token.is_cancelled());
  EXPECT_TRUE(source.is_cancelled());
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(dropped, 0);

  int late = 0;
  // Registering on a token that is already cancelled runs the callback inside on_cancel itself.
  auto r4 = token.on_cancel([&] { ++late; });
  EXPECT_EQ(late, 1);
}

TEST(Cancellation, ChildFollowsParentButNotTheOtherWay) {
  CancellationSource parent;
  auto child = parent.token().child();
  child.cancel();
  EXPECT_TRUE(child.is_cancelled());
  EXPECT_FALSE(parent.is_cancelled());

  // Only the child's token is kept: the link to the parent must live with it.
  CancellationToken orphan = parent.token().child().token();
  // The chain is now parent, orphan, grandchild, and the cancel must travel through both links.
  auto grandchild = orphan.child();
  parent.cancel();
  EXPECT_TRUE(orphan.is_cancelled());
  EXPECT_TRUE(grandchild.is_cancelled());
  EXPECT_TRUE(parent.token().child().is_cancelled());
}

TEST(Cancellation, DroppingRegistrationWaitsForRunningCallback) {
  CancellationSource source;
  std::latch started(1);
  std::atomic<bool> finished = false;
  auto registration = source.token().on_cancel([&] {
    started.count_down();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    finished = true;
  });
  std::thread canceller([&] { source.cancel(); });
  // The callback must be running before the registration is dropped; otherwise it could be removed
  // without having run, and finished would stay false.
  started.wait();
  // Assigning over the registration has to block until the callback returns, about 50 ms here.
  registration = CancelRegistration();
  EXPECT_TRUE(finished);
  canceller.join();
}

}  // namespace
}  // namespace olv::runtime
