#pragma once

// How many native programs run at once: at most `in_all`, and at most
// `per_extension` of one extension, so that neither descriptors nor one
// extension's calls can crowd out the others. A call past either bound waits
// for a slot in arrival order, holding no thread; an extension may have at
// most `waiting` calls waiting. While an extension is closed (uninstalled or
// replaced) none of its calls gets a slot.

#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace olv::extensions {

class NativeSlots {
 public:
  struct Bounds {
    std::size_t in_all = 128;
    std::size_t per_extension = 32;
    std::size_t waiting = 1024;
  };
  // Called once: with nothing when the call holds a slot (it leave()s when
  // its program has ended), or with the reason it gets none.
  using Turn = std::move_only_function<void(std::expected<void, std::string>)>;

  explicit NativeSlots(Bounds bounds) : bounds_(bounds) {}

  // The application's, bounded by its descriptor limit at the first call.
  static NativeSlots& shared();

  // Gives `turn` a slot now when one is free, or once one is (on a task of
  // the shared runtime). Refused at once, on this thread, while the
  // extension is closed or has as many calls waiting as it may.
  void enter(const std::string& extension_id, Turn turn);
  // A started call has ended: its slot goes to the first waiting call that
  // may run.
  void leave(const std::string& extension_id);

  // For its lifetime the extension is closed: its waiting calls are refused
  // with `reason` at once, on this thread, and so is every call that enters.
  // Calls already running are left to end.
  class [[nodiscard]] Closed {
   public:
    Closed(NativeSlots& slots, std::string extension_id, std::string reason);
    ~Closed();
    Closed(const Closed&) = delete;
    Closed& operator=(const Closed&) = delete;

   private:
    NativeSlots& slots_;
    std::string extension_id_;
  };

 private:
  struct Waiting {
    std::string extension_id;
    Turn turn;
  };
  struct Closure {
    std::size_t count = 0;
    std::string reason;
  };

  void close(const std::string& extension_id, std::string reason);
  void reopen(const std::string& extension_id);

  Bounds bounds_;
  std::mutex mutex_;
  std::size_t running_ = 0;
  std::map<std::string, std::size_t, std::less<>> running_of_;
  std::map<std::string, std::size_t, std::less<>> waiting_of_;
  std::map<std::string, Closure, std::less<>> closed_;
  std::deque<Waiting> waiting_;
};

}  // namespace olv::extensions
