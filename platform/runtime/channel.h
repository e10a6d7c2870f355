#pragma once
// Multi-producer, single-consumer channel, bounded or unbounded. The channel
// closes for the receiver when every sender is gone and the queue is drained;
// it closes for the senders when the receiver is gone.

#include <condition_variable>
#include <cstddef>
#include <deque>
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
struct MpscState {
  explicit MpscState(std::optional<std::size_t> cap) : capacity(cap) {}
  std::mutex mutex;
  std::condition_variable not_empty;
  std::condition_variable not_full;
  std::deque<T> queue;
  std::optional<std::size_t> capacity;  // none: unbounded
  std::size_t senders = 1;
  bool receiver_alive = true;

  bool has_room() const { return !capacity || queue.size() < *capacity; }
};

template <class T>
struct MpscSenderHooks {
  static void attach(MpscState<T>& s) {
    std::lock_guard lock(s.mutex);
    ++s.senders;
  }
  static void detach(MpscState<T>& s) {
    std::lock_guard lock(s.mutex);
    if (--s.senders == 0) s.not_empty.notify_all();
  }
};

template <class T>
struct MpscReceiverHooks {
  static void detach(MpscState<T>& s) {
    std::lock_guard lock(s.mutex);
    s.receiver_alive = false;
    s.queue.clear();  // nobody can read them any more
    s.not_full.notify_all();
  }
};
}  // namespace detail

namespace mpsc {

// Copyable: every copy is one more sender.
template <class T>
class Sender {
 public:
  Sender() = default;
  // Made by channel().
  explicit Sender(std::shared_ptr<detail::MpscState<T>> state) : end_(std::move(state)) {}

  // Waits for room in a bounded channel. Fails, handing the value back, with
  // `closed` when the receiver is gone or `cancelled` when the token fires.
  std::expected<void, SendError<T>> send(T value, const CancellationToken& token = {}) {
    auto* s = end_.get();
    if (!s) return detail::refuse_send(WaitError::closed, std::move(value));
    detail::CancellableWait waiter(s->mutex, s->not_full, token);
    std::unique_lock lock(s->mutex);
    auto outcome = waiter.wait(lock, std::nullopt, [&] { return !s->receiver_alive || s->has_room(); });
    if (outcome != detail::WaitOutcome::ready) {
      return detail::refuse_send(detail::to_wait_error(outcome), std::move(value));
    }
    return push(*s, std::move(value));
  }

  // Fails with `full` instead of waiting.
  std::expected<void, SendError<T>> try_send(T value) {
    auto* s = end_.get();
    if (!s) return detail::refuse_send(WaitError::closed, std::move(value));
    std::lock_guard lock(s->mutex);
    if (s->receiver_alive && !s->has_room()) return detail::refuse_send(WaitError::full, std::move(value));
    return push(*s, std::move(value));
  }

 private:
  static std::expected<void, SendError<T>> push(detail::MpscState<T>& s, T&& value) {
    if (!s.receiver_alive) return detail::refuse_send(WaitError::closed, std::move(value));
    s.queue.push_back(std::move(value));
    s.not_empty.notify_one();
    return {};
  }

  detail::ChannelEnd<detail::MpscState<T>, detail::MpscSenderHooks<T>> end_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  // Made by channel().
  explicit Receiver(std::shared_ptr<detail::MpscState<T>> state) : end_(std::move(state)) {}

  // Values come in send order per sender. `closed` once every sender is gone
  // and everything sent has been received.
  std::expected<T, WaitError> recv(const CancellationToken& token = {}) {
    return recv_until(std::nullopt, token);
  }
  std::expected<T, WaitError> recv_for(Clock::duration timeout, const CancellationToken& token = {}) {
    return recv_until(deadline_after(timeout), token);
  }
  std::expected<T, WaitError> recv_until(Deadline deadline, const CancellationToken& token = {}) {
    auto* s = end_.get();
    if (!s) return std::unexpected(WaitError::closed);
    detail::CancellableWait waiter(s->mutex, s->not_empty, token);
    std::unique_lock lock(s->mutex);
    auto outcome = waiter.wait(lock, deadline, [&] { return !s->queue.empty() || s->senders == 0; });
    if (outcome != detail::WaitOutcome::ready) return std::unexpected(detail::to_wait_error(outcome));
    return pop(*s);
  }

  // `empty` while senders remain but nothing is queued.
  std::expected<T, WaitError> try_recv() {
    auto* s = end_.get();
    if (!s) return std::unexpected(WaitError::closed);
    std::lock_guard lock(s->mutex);
    if (s->queue.empty() && s->senders > 0) return std::unexpected(WaitError::empty);
    return pop(*s);
  }

 private:
  static std::expected<T, WaitError> pop(detail::MpscState<T>& s) {
    if (s.queue.empty()) return std::unexpected(WaitError::closed);
    T value = std::move(s.queue.front());
    s.queue.pop_front();
    // All, not one: a woken sender may have been cancelled meanwhile.
    s.not_full.notify_all();
    return value;
  }

  detail::ChannelEnd<detail::MpscState<T>, detail::MpscReceiverHooks<T>> end_;
};

// Senders wait while `capacity` values are queued (a capacity of 0 acts as 1).
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
  auto state = std::make_shared<detail::MpscState<T>>(capacity == 0 ? 1 : capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded_channel() {
  auto state = std::make_shared<detail::MpscState<T>>(std::nullopt);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace mpsc
}  // namespace olv::runtime
