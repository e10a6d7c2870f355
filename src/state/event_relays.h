#pragma once

// The loops that turn a service's broadcast into events, each on a thread of
// its own (the model status forwarding that init_model_status starts). A
// change is sent on the broadcast before the command that made it answers,
// but its event comes a moment later, from the loop; a headless caller that
// prints an answer's events, or is about to end, first waits here until
// every loop has passed on what was sent until then.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/runtime/broadcast.h"

namespace olv::state {

class EventRelays {
 public:
  // What a loop does with each thing its receiver gets; false ends the loop.
  template <class T>
  using Step = std::function<bool(std::expected<T, runtime::broadcast::RecvError>)>;

  // Starts a loop that hands `step` everything `receiver` gets, until the
  // step answers false.
  template <class T>
  void start(runtime::broadcast::Receiver<T> receiver, Step<T> step) {
    auto relay = std::make_shared<Relay<T>>(std::move(receiver));
    add(relay);
    std::thread([relay, step = std::move(step)] {
      bool go_on = true;
      while (go_on) {
        go_on = step(relay->receiver.recv());
        relay->passed(relay->receiver.position(), !go_on);
      }
    }).detach();
  }

  // Waits until every loop has passed on what its broadcast had sent when
  // this was called, or has ended; at most `limit` in all.
  void catch_up(std::chrono::milliseconds limit = std::chrono::seconds(5));

 private:
  class Progress {
   public:
    virtual ~Progress() = default;
    // Where the loop stands: everything before `position` is passed on.
    void passed(std::uint64_t position, bool ended);
    bool wait_until_passed(std::uint64_t target, std::chrono::steady_clock::time_point deadline);
    virtual std::uint64_t sent() const = 0;

   protected:
    explicit Progress(std::uint64_t start) : position_(start) {}

   private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t position_;
    bool ended_ = false;
  };

  template <class T>
  struct Relay final : Progress {
    explicit Relay(runtime::broadcast::Receiver<T> r) : Progress(r.position()), receiver(std::move(r)) {}
    std::uint64_t sent() const override { return receiver.sent(); }
    runtime::broadcast::Receiver<T> receiver;
  };

  void add(std::weak_ptr<Progress> relay);

  std::mutex mutex_;
  std::vector<std::weak_ptr<Progress>> relays_;
};

}  // namespace olv::state
