// The runs of run_detached: each is served on the thread that started it for
// its first moments, then one thread waits on all of them with epoll, so a
// run that takes a minute costs a few descriptors and no thread. Whatever
// may take longer than a read or a write (killing a child at its limit,
// the caller's `done`) goes from there to a task of the shared runtime.

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/os/sigpipe.h"
#include "platform/os/unique_fd.h"
#include "platform/process/detail/exchange.h"
#include "platform/process/run.h"
#include "platform/runtime/spawn.h"

namespace olv::process {
namespace {

using detail::Exchange;
using Clock = Exchange::Clock;

// How long a run is served on the thread that started it before the reactor
// takes it over.
constexpr auto kFirstMoments = std::chrono::milliseconds(20);

struct Running {
  Running(Exchange e, RunDone d) : exchange(std::move(e)), done(std::move(d)) {}
  Exchange exchange;
  RunDone done;
};

// Hands a finished run to the runtime: `conclude` runs there, then `done`.
void hand_over(std::unique_ptr<Running> run, std::move_only_function<std::expected<RunOutput, RunError>(Exchange&)> conclude) {
  auto task = [run = std::move(run), conclude = std::move(conclude)]() mutable {
    run->exchange.unwatch = nullptr;
    auto outcome = conclude(run->exchange);
    run->done(std::move(outcome));
  };
  auto shared = std::make_shared<decltype(task)>(std::move(task));
  if (!runtime::spawn([shared] { (*shared)(); })) (*shared)();
}

class Reactor {
 public:
  // The process-wide one, started at first use and never destroyed (like the
  // runtime's pool); none when the system gives no thread or descriptor.
  static Reactor* get() {
    static Reactor* reactor = [] {
      auto r = std::make_unique<Reactor>();
      if (!r->epoll_ || !r->wake_) return static_cast<Reactor*>(nullptr);
      try {
        std::thread([raw = r.get()] { raw->loop(); }).detach();
      } catch (const std::system_error&) {
        return static_cast<Reactor*>(nullptr);
      }
      return r.release();
    }();
    return reactor;
  }

  Reactor() : epoll_(::epoll_create1(EPOLL_CLOEXEC)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!epoll_ || !wake_) return;
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = kWake;
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake_.get(), &e) != 0) wake_.reset();
  }

  void add(std::unique_ptr<Running> run) {
    {
      std::lock_guard lock(mutex_);
      arriving_.push_back(std::move(run));
    }
    const std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
  }

 private:
  static constexpr std::uint64_t kWake = ~std::uint64_t{0};

  void loop() {
    // A child that ends without reading its input makes a write fail with
    // EPIPE, never end the application.
    os::block_sigpipe_on_this_thread();
    std::vector<epoll_event> events(256);
    for (;;) {
      const int n = ::epoll_wait(epoll_.get(), events.data(), static_cast<int>(events.size()), wait_ms());
      for (int i = 0; i < n; ++i) {
        const std::uint64_t data = events[i].data.u64;
        if (data == kWake) {
          take_arrivals();
          continue;
        }
        serve(data / Exchange::slots, static_cast<Exchange::Slot>(data % Exchange::slots));
      }
      expire();
    }
  }

  // Milliseconds until the nearest deadline; -1 for none.
  int wait_ms() const {
    auto nearest = Clock::time_point::max();
    for (const auto& [id, run] : runs_) nearest = std::min(nearest, run->exchange.deadline());
    if (nearest == Clock::time_point::max()) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(nearest - Clock::now()).count();
    return left <= 0 ? 0 : left > 60'000 ? 60'000 : static_cast<int>(left);
  }

  void take_arrivals() {
    std::uint64_t count = 0;
    (void)!::read(wake_.get(), &count, sizeof count);
    std::vector<std::unique_ptr<Running>> arrived;
    {
      std::lock_guard lock(mutex_);
      arrived.swap(arriving_);
    }
    for (auto& run : arrived) {
      const std::uint64_t id = next_id_++;
      run->exchange.unwatch = [this](int fd) { (void)::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr); };
      bool watched = true;
      for (int s = 0; s < Exchange::slots && watched; ++s) {
        const auto slot = static_cast<Exchange::Slot>(s);
        const int fd = run->exchange.fd(slot);
        if (fd < 0) continue;
        epoll_event e{};
        e.events = static_cast<std::uint32_t>(Exchange::events(slot));
        e.data.u64 = id * Exchange::slots + static_cast<std::uint64_t>(s);
        watched = ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &e) == 0;
      }
      if (!watched) {
        const RunError error{RunError::Step::wait, errno};
        unwatch_all(*run);
        hand_over(std::move(run), [error](Exchange& e) { return e.fail(error); });
        continue;
      }
      runs_.emplace(id, std::move(run));
    }
  }

  void serve(std::uint64_t id, Exchange::Slot slot) {
    auto it = runs_.find(id);
    // A run that ended in this same round, or a slot already let go.
    if (it == runs_.end() || it->second->exchange.fd(slot) < 0) return;
    Exchange& exchange = it->second->exchange;
    if (auto error = exchange.serve(slot)) {
      finish(it, [error = *error](Exchange& e) { return e.fail(error); });
    } else if (exchange.finished()) {
      finish(it, [](Exchange& e) { return e.conclude(false); });
    }
  }

  void expire() {
    const auto now = Clock::now();
    for (auto it = runs_.begin(); it != runs_.end();) {
      auto next = std::next(it);
      if (it->second->exchange.deadline() <= now) finish(it, [](Exchange& e) { return e.conclude(true); });
      it = next;
    }
  }

  template <class Conclude>
  void finish(std::unordered_map<std::uint64_t, std::unique_ptr<Running>>::iterator it, Conclude conclude) {
    std::unique_ptr<Running> run = std::move(it->second);
    runs_.erase(it);
    unwatch_all(*run);
    hand_over(std::move(run), std::move(conclude));
  }

  void unwatch_all(Running& run) {
    for (int s = 0; s < Exchange::slots; ++s) {
      const int fd = run.exchange.fd(static_cast<Exchange::Slot>(s));
      if (fd >= 0) (void)::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
    }
    run.exchange.unwatch = nullptr;
  }

  os::UniqueFd epoll_;
  os::UniqueFd wake_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Running>> arriving_;
  // The loop thread's own.
  std::unordered_map<std::uint64_t, std::unique_ptr<Running>> runs_;
  std::uint64_t next_id_ = 1;
};

}  // namespace

void run_detached(const std::filesystem::path& program, const SpawnOptions& options, RunLimits limits,
                  RunDone done) {
  auto spawned = spawn(program, options);
  if (!spawned) {
    auto failed = std::make_shared<RunDone>(std::move(done));
    const RunError error{RunError::Step::start, spawned.error()};
    if (!runtime::spawn([failed, error] { (*failed)(std::unexpected(error)); })) (*failed)(std::unexpected(error));
    return;
  }
  Exchange exchange(std::move(*spawned), std::move(limits));
  // Its first moments on this thread: a program that answers at once is
  // answered without a hand-over to the reactor and back.
  os::block_sigpipe_on_this_thread();
  if (auto outcome = detail::drive_until(exchange, Clock::now() + kFirstMoments)) return done(std::move(*outcome));
  auto run = std::make_unique<Running>(std::move(exchange), std::move(done));
  if (Reactor* reactor = Reactor::get()) return reactor->add(std::move(run));
  // No reactor: the run holds a task of its own instead.
  hand_over(std::move(run), [](Exchange& e) {
    os::block_sigpipe_on_this_thread();
    return detail::drive(e);
  });
}

}  // namespace olv::process
