#pragma once

#include <chrono>
#include <thread>

namespace olv::runtime::testing {

// Polls `condition` until it holds; false after `limit`. For waiting on state
// that another thread reaches (such as a queue length), not on the clock.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace olv::runtime::testing
