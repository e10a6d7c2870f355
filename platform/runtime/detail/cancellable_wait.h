#pragma once
// The one blocking-wait loop behind every primitive: a condition variable
// wait that also wakes on cancellation and stops at an optional deadline.

#include <condition_variable>
#include <mutex>

#include "platform/runtime/cancellation.h"
#include "platform/runtime/wait.h"

namespace olv::runtime::detail {

enum class WaitOutcome { ready, cancelled, timed_out };

// Construct BEFORE locking `m` and destroy AFTER unlocking it (declare it
// before the lock): the cancel callback takes `m`, and it may run inline at
// registration or be waited for at unregistration.
class CancellableWait {
 public:
  CancellableWait(std::mutex& m, std::condition_variable& cv, const CancellationToken& token)
      : cv_(cv), token_(token) {
    if (token.can_be_cancelled()) {
      // Notifying under `m` closes the gap between the waiter's check of the
      // token and its sleep on `cv`.
      registration_ = token.on_cancel([&m, &cv] {
        std::lock_guard lock(m);
        cv.notify_all();
      });
    }
  }

  // `lock` holds `m`. Readiness wins over cancellation and timeout when both hold.
  template <class Ready>
  WaitOutcome wait(std::unique_lock<std::mutex>& lock, const Deadline& deadline, Ready ready) {
    while (!ready()) {
      if (token_.is_cancelled()) return WaitOutcome::cancelled;
      if (deadline) {
        if (cv_.wait_until(lock, *deadline) == std::cv_status::timeout && !ready()) {
          return token_.is_cancelled() ? WaitOutcome::cancelled : WaitOutcome::timed_out;
        }
      } else {
        cv_.wait(lock);
      }
    }
    return WaitOutcome::ready;
  }

 private:
  std::condition_variable& cv_;
  CancellationToken token_;
  CancelRegistration registration_;
};

inline WaitError to_wait_error(WaitOutcome outcome) {
  return outcome == WaitOutcome::cancelled ? WaitError::cancelled : WaitError::timed_out;
}

}  // namespace olv::runtime::detail
