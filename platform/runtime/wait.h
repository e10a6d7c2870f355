#pragma once
// Outcomes shared by the waits of this library.

#include <chrono>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>

namespace olv::runtime {

using Clock = std::chrono::steady_clock;
// No value: wait without a time limit.
using Deadline = std::optional<Clock::time_point>;

// Saturates: a timeout too long to represent means no deadline.
inline Deadline deadline_after(Clock::duration timeout) {
  auto now = Clock::now();
  if (timeout > Clock::time_point::max() - now) return std::nullopt;
  return now + timeout;
}

enum class WaitError {
  closed,     // the other side is gone and nothing more will arrive
  cancelled,  // the caller's token was cancelled
  timed_out,  // the deadline passed
  empty,      // a try_ receive found nothing to take
  full,       // a try_ send found no room
};

constexpr std::string_view to_string(WaitError e) {
  switch (e) {
    case WaitError::closed: return "closed";
    case WaitError::cancelled: return "cancelled";
    case WaitError::timed_out: return "timed out";
    case WaitError::empty: return "empty";
    case WaitError::full: return "full";
  }
  return "unknown";
}

// A failed send hands the value back to the caller.
template <class T>
struct SendError {
  WaitError reason;
  T value;
};

namespace detail {
// Builds a send's failure. Kept out of line: inlined into the senders, g++ 12
// reports false "may be used uninitialized" warnings when T is an expected.
template <class T>
[[gnu::noinline]] std::unexpected<SendError<T>> refuse_send(WaitError reason, T&& value) {
  return std::unexpected(SendError<T>{reason, std::move(value)});
}
}  // namespace detail

}  // namespace olv::runtime
