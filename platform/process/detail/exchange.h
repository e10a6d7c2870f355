#pragma once

// One run's traffic with its child: the input written, both outputs
// collected up to their caps, the child's end observed, under the run's time
// limit. Whoever drives it waits for the descriptors it names (poll for one
// run, epoll for many) and hands each ready one back.

#include <poll.h>

#include <chrono>
#include <functional>
#include <optional>

#include "platform/process/run.h"
#include "platform/process/spawn.h"

namespace olv::process::detail {

class Exchange {
 public:
  using Clock = std::chrono::steady_clock;
  enum Slot { input, output, error, end, slots };

  Exchange(Child child, RunLimits limits);
  Exchange(Exchange&&) = default;

  // Called with a slot's descriptor just before the exchange stops watching
  // it (and may close it), so that an epoll set can let it go first.
  std::function<void(int fd)> unwatch;

  // The descriptor a slot waits on, or -1 when it waits no more; and the
  // events it waits for (the same bits for poll and epoll).
  int fd(Slot slot) const;
  static short events(Slot slot) { return slot == input ? POLLOUT : POLLIN; }

  // Serves a slot that is ready; an error ends the run (see fail).
  std::optional<RunError> serve(Slot slot);

  // Every stream at its end and the child ended.
  bool finished() const { return fd(input) < 0 && fd(output) < 0 && fd(error) < 0 && exited_; }
  // When the run's time is up (Clock::time_point::max() without a limit).
  Clock::time_point deadline() const { return until_; }

  // The outcome once finished(), or at the deadline (the child is killed
  // and reaped then). Only once.
  std::expected<RunOutput, RunError> conclude(bool timed_out);
  // The child is killed and reaped; the error is the outcome.
  std::expected<RunOutput, RunError> fail(RunError error);

 private:
  void stop_watching(os::UniqueFd& fd);
  Clock::time_point deadline_from_now() const;

  Child child_;
  RunLimits limits_;
  RunOutput result_;
  std::size_t written_ = 0;
  bool exited_ = false;
  Clock::time_point until_;
};

// Serves one exchange with poll until it concludes.
std::expected<RunOutput, RunError> drive(Exchange& exchange);
// The same, giving up at `until` (none then; the run goes on).
std::optional<std::expected<RunOutput, RunError>> drive_until(Exchange& exchange, Exchange::Clock::time_point until);

}  // namespace olv::process::detail
