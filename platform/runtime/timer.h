#pragma once
// Sleeping and delayed callbacks.

#include <cstdint>

#include "platform/runtime/cancellation.h"
#include "platform/runtime/thread_pool.h"
#include "platform/runtime/wait.h"

namespace olv::runtime {

// Blocks for `duration` or until the token is cancelled. Returns true when it
// was cut short by cancellation.
bool sleep_for(Clock::duration duration, const CancellationToken& token = {});
bool sleep_until(Clock::time_point when, const CancellationToken& token = {});

// A scheduled callback. Dropping the handle leaves the callback scheduled.
class TimerHandle {
 public:
  TimerHandle() = default;
  // True when the callback had not been handed to its pool yet and now never
  // will be; false when it already was (or the handle is empty).
  bool cancel();

 private:
  friend TimerHandle run_at(Clock::time_point, Task, ThreadPool&);
  TimerHandle(Clock::time_point when, std::uint64_t id) : when_(when), id_(id) {}
  Clock::time_point when_{};
  std::uint64_t id_ = 0;
};

// Submits `task` to `pool` once the time comes. One process-wide timer thread
// keeps the schedule; callbacks never run on it.
TimerHandle run_at(Clock::time_point when, Task task, ThreadPool& pool = default_pool());
inline TimerHandle run_after(Clock::duration delay, Task task, ThreadPool& pool = default_pool()) {
  return run_at(deadline_after(delay).value_or(Clock::time_point::max()), std::move(task), pool);
}

}  // namespace olv::runtime
