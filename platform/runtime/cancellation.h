#pragma once
// Cooperative cancellation: a source decides, tokens observe. Every blocking
// wait in this library takes a token and returns early once it is cancelled.

#include <functional>
#include <memory>

namespace olv::runtime {

namespace detail {
struct CancelNode;
struct CancelCallbackBox;
}  // namespace detail

class CancellationSource;

// Keeps a cancel callback registered; dropping it unregisters the callback.
// If the callback is running on another thread at that moment, the destructor
// waits for it to finish, so whatever the callback captured may be destroyed
// right after.
class CancelRegistration {
 public:
  CancelRegistration() noexcept;
  CancelRegistration(CancelRegistration&&) noexcept;
  CancelRegistration& operator=(CancelRegistration&&) noexcept;
  ~CancelRegistration();

 private:
  friend class CancellationToken;
  explicit CancelRegistration(std::unique_ptr<detail::CancelCallbackBox> box) noexcept;
  std::unique_ptr<detail::CancelCallbackBox> box_;
};

// Cheap to copy. A default-constructed token is never cancelled.
class CancellationToken {
 public:
  CancellationToken() noexcept = default;

  bool is_cancelled() const noexcept;
  // False for a default token: waits on it need no wake-up machinery.
  bool can_be_cancelled() const noexcept;

  // Runs `fn` once when the token is cancelled, on the thread that cancels it;
  // runs it at once, on this thread, if the token is already cancelled.
  [[nodiscard]] CancelRegistration on_cancel(std::move_only_function<void()> fn) const;

  // A new source that is cancelled whenever this token is, and can also be
  // cancelled on its own without touching this one.
  CancellationSource child() const;

 private:
  friend class CancellationSource;
  explicit CancellationToken(std::shared_ptr<detail::CancelNode> node) noexcept;
  std::shared_ptr<detail::CancelNode> node_;
};

// Cheap to copy; copies cancel the same tokens.
class CancellationSource {
 public:
  CancellationSource();

  // Idempotent; callbacks run on the first call only.
  void cancel() noexcept;
  bool is_cancelled() const noexcept;
  CancellationToken token() const noexcept;

 private:
  friend class CancellationToken;
  std::shared_ptr<detail::CancelNode> node_;
};

}  // namespace olv::runtime
