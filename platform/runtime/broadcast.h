#pragma once
// Broadcast channel over a ring of `capacity` values: every receiver gets
// every value sent after it subscribed, each through its own cursor. Senders
// never wait; a receiver that falls more than `capacity` values behind loses
// the overwritten ones and is told how many (a lag report), then goes on with
// the oldest value still held.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/runtime/cancellation.h"
#include "platform/runtime/detail/cancellable_wait.h"
#include "platform/runtime/detail/channel_end.h"
#include "platform/runtime/wait.h"

namespace olv::runtime {

namespace detail {
template <class T>
struct BroadcastState {
  explicit BroadcastState(std::size_t cap) : ring(cap) {}
  std::mutex mutex;
  std::condition_variable sent;
  std::vector<std::optional<T>> ring;
  std::uint64_t tail = 0;  // sequence number of the next value sent
  std::size_t senders = 1;
  std::size_t receivers = 1;

  std::uint64_t oldest_held() const { return tail > ring.size() ? tail - ring.size() : 0; }
};

template <class T>
struct BroadcastSenderHooks {
  static void attach(BroadcastState<T>& s) {
    std::lock_guard lock(s.mutex);
    ++s.senders;
  }
  static void detach(BroadcastState<T>& s) {
    std::lock_guard lock(s.mutex);
    if (--s.senders == 0) s.sent.notify_all();
  }
};

template <class T>
struct BroadcastReceiverHooks {
  static void detach(BroadcastState<T>& s) {
    std::lock_guard lock(s.mutex);
    --s.receivers;
  }
};
}  // namespace detail

namespace broadcast {

struct RecvError {
  enum class Kind { lagged, closed, cancelled, timed_out, empty };
  Kind kind;
  std::uint64_t skipped = 0;  // values lost, for `lagged`
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  // Made by channel() and subscribe(), which count the receiver in.
  Receiver(std::shared_ptr<detail::BroadcastState<T>> state, std::uint64_t next)
      : end_(std::move(state)), next_(next) {}

  // The next value for this receiver, a lag report, or `closed` once every
  // sender is gone and the values still held for it have been received.
  std::expected<T, RecvError> recv(const CancellationToken& token = {}) {
    return recv_until(std::nullopt, token);
  }
  std::expected<T, RecvError> recv_for(Clock::duration timeout, const CancellationToken& token = {}) {
    return recv_until(deadline_after(timeout), token);
  }
  std::expected<T, RecvError> recv_until(Deadline deadline, const CancellationToken& token = {}) {
    auto* s = end_.get();
    if (!s) return std::unexpected(RecvError{RecvError::Kind::closed});
    detail::CancellableWait waiter(s->mutex, s->sent, token);
    std::unique_lock lock(s->mutex);
    auto outcome = waiter.wait(lock, deadline, [&] { return next_ < s->tail || s->senders == 0; });
    if (outcome == detail::WaitOutcome::cancelled) return std::unexpected(RecvError{RecvError::Kind::cancelled});
    if (outcome == detail::WaitOutcome::timed_out) return std::unexpected(RecvError{RecvError::Kind::timed_out});
    return take(*s);
  }

  // `empty` while senders remain and nothing new was sent.
  std::expected<T, RecvError> try_recv() {
    auto* s = end_.get();
    if (!s) return std::unexpected(RecvError{RecvError::Kind::closed});
    std::lock_guard lock(s->mutex);
    if (next_ == s->tail && s->senders > 0) return std::unexpected(RecvError{RecvError::Kind::empty});
    return take(*s);
  }

  // A new receiver of the same channel, positioned after the newest value.
  Receiver resubscribe() const { return subscribe(end_.shared()); }

  // The sequence number of the next value this receiver takes (values are
  // numbered from 0 as they are sent). Read on the receiving thread.
  std::uint64_t position() const { return next_; }
  // How many values have been sent on the channel; any thread.
  std::uint64_t sent() const {
    auto* s = end_.get();
    if (!s) return 0;
    std::lock_guard lock(s->mutex);
    return s->tail;
  }

  // Counts in a new receiver positioned after the newest value; behind
  // Sender::subscribe and resubscribe.
  static Receiver subscribe(const std::shared_ptr<detail::BroadcastState<T>>& state) {
    if (!state) return {};
    std::lock_guard lock(state->mutex);
    ++state->receivers;
    return Receiver(state, state->tail);
  }

 private:
  std::expected<T, RecvError> take(detail::BroadcastState<T>& s) {
    std::uint64_t oldest = s.oldest_held();
    if (next_ < oldest) {
      RecvError lag{RecvError::Kind::lagged, oldest - next_};
      next_ = oldest;
      return std::unexpected(lag);
    }
    if (next_ == s.tail) return std::unexpected(RecvError{RecvError::Kind::closed});
    return *s.ring[next_++ % s.ring.size()];
  }

  detail::ChannelEnd<detail::BroadcastState<T>, detail::BroadcastReceiverHooks<T>> end_;
  std::uint64_t next_ = 0;
};

// Copyable: every copy is one more sender.
template <class T>
class Sender {
 public:
  Sender() = default;
  // Made by channel().
  explicit Sender(std::shared_ptr<detail::BroadcastState<T>> state) : end_(std::move(state)) {}

  // Returns the number of receivers the value reached. With no receiver the
  // value is not kept and comes back with `closed`.
  std::expected<std::size_t, SendError<T>> send(T value) {
    auto* s = end_.get();
    if (!s) return detail::refuse_send(WaitError::closed, std::move(value));
    std::lock_guard lock(s->mutex);
    if (s->receivers == 0) return detail::refuse_send(WaitError::closed, std::move(value));
    s->ring[s->tail % s->ring.size()].emplace(std::move(value));
    ++s->tail;
    s->sent.notify_all();
    return s->receivers;
  }

  // A receiver of every value sent after this call.
  Receiver<T> subscribe() const { return Receiver<T>::subscribe(end_.shared()); }

  std::size_t receiver_count() const {
    auto* s = end_.get();
    if (!s) return 0;
    std::lock_guard lock(s->mutex);
    return s->receivers;
  }

 private:
  detail::ChannelEnd<detail::BroadcastState<T>, detail::BroadcastSenderHooks<T>> end_;
};

// Values must be copyable: each receiver gets its own copy. A capacity of 0
// acts as 1.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
  auto state = std::make_shared<detail::BroadcastState<T>>(capacity == 0 ? 1 : capacity);
  return {Sender<T>(state), Receiver<T>(state, 0)};
}

}  // namespace broadcast
}  // namespace olv::runtime
