/*
 * Checks that work runs on a separate thread with the stack asked for and that its result comes
 * back to the caller. Exceptions and failed thread creation must come back as error texts instead.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <stdexcept>

#include "platform/shell/stack_thread.h"

TEST(StackThread, RunsOnAThreadWithTheRequestedStack) {
  const auto main_thread = pthread_self();
  auto stack = olv::shell::run_with_stack<std::size_t>(olv::shell::kContextStackBytes, [&] {
    EXPECT_FALSE(pthread_equal(pthread_self(), main_thread));
    pthread_attr_t attr;
    std::size_t size = 0;
    // Reads the attributes of the running thread, so the size is what it really got, not what was
    // requested.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    return size;
  });
  ASSERT_TRUE(stack);
  EXPECT_GE(*stack, 8u * 1024 * 1024);
}

TEST(StackThread, ReportsFailures) {
  auto thrown = olv::shell::run_with_stack<int>(olv::shell::kContextStackBytes,
                                                []() -> int { throw std::runtime_error("bad context"); });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error(), "bad context");
  // A stack far beyond the address space cannot be had.
  auto huge = olv::shell::run_with_stack(std::size_t(1) << 62, std::function<void()>([] {}));
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().rfind("unable to create thread with ", 0), 0u);
  // One byte is below the minimum stack size pthreads accept.
  EXPECT_EQ(olv::shell::run_with_stack(1, std::function<void()>([] {})).error(), "unable to create thread with 1 bytes stack");
}
