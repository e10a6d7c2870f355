#pragma once
// Starting tasks on a pool, detached or with a handle to wait for the result.

#include <exception>
#include <expected>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/runtime/cancellation.h"
#include "platform/runtime/oneshot.h"
#include "platform/runtime/thread_pool.h"
#include "platform/runtime/wait.h"

namespace olv::runtime {

struct JoinError {
  enum class Kind {
    failed,     // the task threw; `message` holds what it said
    dropped,    // the task never ran (the pool took no task) or its result was already taken
    cancelled,  // the wait was cancelled; the task itself runs on
    timed_out,  // the wait's deadline passed; the task itself runs on
  };
  Kind kind;
  std::string message;
};

namespace detail {
template <class T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
template <class T>
using TaskOutcome = std::expected<Stored<T>, std::string>;
}  // namespace detail

template <class T>
class JoinHandle {
 public:
  JoinHandle() = default;
  explicit JoinHandle(oneshot::Receiver<detail::TaskOutcome<T>> result) : result_(std::move(result)) {}

  // Waits for the task to end. Only the first successful join gets the result.
  std::expected<T, JoinError> join(const CancellationToken& token = {}) {
    return join_until(std::nullopt, token);
  }
  std::expected<T, JoinError> join_for(Clock::duration timeout, const CancellationToken& token = {}) {
    return join_until(deadline_after(timeout), token);
  }
  std::expected<T, JoinError> join_until(Deadline deadline, const CancellationToken& token = {}) {
    auto received = result_.recv_until(deadline, token);
    if (!received) {
      switch (received.error()) {
        case WaitError::cancelled: return std::unexpected(JoinError{JoinError::Kind::cancelled, {}});
        case WaitError::timed_out: return std::unexpected(JoinError{JoinError::Kind::timed_out, {}});
        default: return std::unexpected(JoinError{JoinError::Kind::dropped, {}});
      }
    }
    if (!*received) return std::unexpected(JoinError{JoinError::Kind::failed, std::move(received->error())});
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(**received);
    }
  }

 private:
  oneshot::Receiver<detail::TaskOutcome<T>> result_;
};

// Runs `fn` on `pool`, detached. False when the pool takes no task (see submit).
template <class F>
bool spawn(F&& fn, ThreadPool& pool = default_pool()) {
  return pool.submit(Task(std::forward<F>(fn)));
}

// Runs `fn` on `pool`; the handle waits for its result. An exception thrown by
// `fn` comes back as JoinError::Kind::failed.
template <class F>
JoinHandle<std::invoke_result_t<std::decay_t<F>&>> spawn_joinable(F&& fn, ThreadPool& pool = default_pool()) {
  using T = std::invoke_result_t<std::decay_t<F>&>;
  auto [sender, receiver] = oneshot::channel<detail::TaskOutcome<T>>();
  pool.submit([fn = std::forward<F>(fn), sender = std::move(sender)]() mutable {
    auto run = [&]() -> detail::TaskOutcome<T> {
      try {
        if constexpr (std::is_void_v<T>) {
          fn();
          return detail::Stored<T>{};
        } else {
          return detail::TaskOutcome<T>(std::in_place, fn());
        }
      } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
      } catch (...) {
        return std::unexpected(std::string("unknown exception"));
      }
    };
    (void)sender.send(run());
  });
  return JoinHandle<T>(std::move(receiver));
}

}  // namespace olv::runtime
