#pragma once
// One-shot channel: a single value from one sender to one receiver. A sender
// dropped without sending closes the channel.

#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/runtime/cancellation.h"
#include "platform/runtime/detail/cancellable_wait.h"
#include "platform/runtime/detail/channel_end.h"
#include "platform/runtime/wait.h"

namespace olv::runtime {

namespace detail {
template <class T>
struct OneshotState {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<T> value;
  bool sender_done = false;  // sent, or dropped without sending
  bool receiver_alive = true;
};

template <class T>
struct OneshotSenderHooks {
  static void detach(OneshotState<T>& s) {
    std::lock_guard lock(s.mutex);
    s.sender_done = true;
    s.ready.notify_all();
  }
};

template <class T>
struct OneshotReceiverHooks {
  static void detach(OneshotState<T>& s) {
    std::lock_guard lock(s.mutex);
    s.receiver_alive = false;
    s.value.reset();
  }
};
}  // namespace detail

namespace oneshot {

template <class T>
class Sender {
 public:
  Sender() = default;
  // Made by channel().
  explicit Sender(std::shared_ptr<detail::OneshotState<T>> state) : end_(std::move(state)) {}

  // Uses up the sender. Fails with `closed`, handing the value back, when the
  // receiver is gone or this sender was already used.
  std::expected<void, SendError<T>> send(T value) {
    auto state = end_.take();
    if (!state) return detail::refuse_send(WaitError::closed, std::move(value));
    std::lock_guard lock(state->mutex);
    state->sender_done = true;
    state->ready.notify_all();
    if (!state->receiver_alive) return detail::refuse_send(WaitError::closed, std::move(value));
    state->value.emplace(std::move(value));
    return {};
  }

 private:
  detail::ChannelEnd<detail::OneshotState<T>, detail::OneshotSenderHooks<T>> end_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  // Made by channel().
  explicit Receiver(std::shared_ptr<detail::OneshotState<T>> state) : end_(std::move(state)) {}

  // Waits for the value. `closed` when the sender was dropped without
  // sending, or the value was already taken.
  std::expected<T, WaitError> recv(const CancellationToken& token = {}) {
    return recv_until(std::nullopt, token);
  }
  std::expected<T, WaitError> recv_for(Clock::duration timeout, const CancellationToken& token = {}) {
    return recv_until(deadline_after(timeout), token);
  }
  std::expected<T, WaitError> recv_until(Deadline deadline, const CancellationToken& token = {}) {
    auto* s = end_.get();
    if (!s) return std::unexpected(WaitError::closed);
    detail::CancellableWait waiter(s->mutex, s->ready, token);
    std::unique_lock lock(s->mutex);
    auto outcome = waiter.wait(lock, deadline, [&] { return s->sender_done; });
    if (outcome != detail::WaitOutcome::ready) return std::unexpected(detail::to_wait_error(outcome));
    return take(*s);
  }

  // `empty` while the sender may still send.
  std::expected<T, WaitError> try_recv() {
    auto* s = end_.get();
    if (!s) return std::unexpected(WaitError::closed);
    std::lock_guard lock(s->mutex);
    if (!s->sender_done) return std::unexpected(WaitError::empty);
    return take(*s);
  }

 private:
  static std::expected<T, WaitError> take(detail::OneshotState<T>& s) {
    if (!s.value) return std::unexpected(WaitError::closed);
    T value = std::move(*s.value);
    s.value.reset();
    return value;
  }

  detail::ChannelEnd<detail::OneshotState<T>, detail::OneshotReceiverHooks<T>> end_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto state = std::make_shared<detail::OneshotState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace oneshot
}  // namespace olv::runtime
