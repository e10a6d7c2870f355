#pragma once
// One end of a channel: shares the channel state and tells it when this end
// goes away. Hooks::detach(State&) runs when the end is dropped or assigned
// over; ends whose Hooks also have attach(State&) are copyable, and attach
// runs for each copy (senders count themselves so the channel knows when the
// last one is gone).

#include <memory>
#include <utility>

namespace olv::runtime::detail {

template <class State, class Hooks>
class ChannelEnd {
  static constexpr bool kCopyable = requires(State& s) { Hooks::attach(s); };

 public:
  ChannelEnd() = default;
  // Takes over a state that already counts this end.
  explicit ChannelEnd(std::shared_ptr<State> state) : state_(std::move(state)) {}
  ChannelEnd(const ChannelEnd& other)
    requires kCopyable
      : state_(other.state_) {
    if (state_) Hooks::attach(*state_);
  }
  ChannelEnd(ChannelEnd&&) noexcept = default;
  ChannelEnd& operator=(const ChannelEnd& other)
    requires kCopyable
  {
    ChannelEnd copy(other);
    return *this = std::move(copy);
  }
  ChannelEnd& operator=(ChannelEnd&& other) noexcept {
    if (this != &other) {
      detach();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~ChannelEnd() { detach(); }

  State* get() const { return state_.get(); }
  const std::shared_ptr<State>& shared() const { return state_; }
  // Leaves this end empty without running detach: for an end that has just
  // finished its job itself (a one-shot sender that sent).
  std::shared_ptr<State> take() { return std::move(state_); }

 private:
  void detach() {
    // The hook locks the state's mutex, so the state must outlive the hook
    // even when this was the last reference.
    if (auto state = std::move(state_)) Hooks::detach(*state);
  }

  std::shared_ptr<State> state_;
};

}  // namespace olv::runtime::detail
