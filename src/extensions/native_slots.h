#pragma once

// How many native programs run at once: at most `in_all`, and at most
// `per_extension` of one extension, so that neither descriptors nor one
// extension's calls can crowd out the others. A call past either bound waits
// for a slot in arrival order, holding no thread; an extension may have at
// most `waiting` calls waiting.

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
  // the shared runtime). Refused at once, on this thread, when the extension
  // has as many calls waiting as it may.
  void enter(const std::string& extension_id, Turn turn);
  // A started call has ended: its slot goes to the first waiting call that
  // may run.
  void leave(const std::string& extension_id);

 private:
  struct Waiting {
    std::string extension_id;
    Turn turn;
  };

  Bounds bounds_;
  std::mutex mutex_;
  std::size_t running_ = 0;
  std::map<std::string, std::size_t, std::less<>> running_of_;
  std::map<std::string, std::size_t, std::less<>> waiting_of_;
  std::deque<Waiting> waiting_;
};

}  // namespace olv::extensions
