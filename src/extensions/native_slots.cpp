/*
 * Counts running calls in total and per extension, queues those past a bound and refuses those of
 * closed extensions. enter takes a slot or a place in the queue, and each slot taken must be given
 * back by one leave, which passes it on. The counts, queue and closures are guarded by mutex_.
 * Turns are called only after it is released, because a turn may itself call enter or leave.
 */
#include "src/extensions/native_slots.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "platform/process/limits.h"
#include "platform/runtime/spawn.h"

namespace olv::extensions {

NativeSlots& NativeSlots::shared() {
  // A call holds about five descriptors while it runs: a sixteenth of the
  // limit leaves the rest to the application.
  static NativeSlots* slots = [] {
    const std::uint64_t files = process::descriptor_limit();
    Bounds bounds;
    // A limit of 1024 gives 64 slots in all and 16 per extension. A limit of 32 gives 2, raised to
    // 4, and then 2 per extension.
    bounds.in_all = static_cast<std::size_t>(std::clamp<std::uint64_t>(files / 16, 4, 128));
    bounds.per_extension = std::max<std::size_t>(bounds.in_all / 4, 2);
    // Not deleted, so calls that end while the application exits still find it.
    return new NativeSlots(bounds);
  }();
  return *slots;
}

void NativeSlots::enter(const std::string& extension_id, Turn turn) {
  std::optional<std::string> refused;
  {
    std::lock_guard lock(mutex_);
    if (auto closed = closed_.find(extension_id); closed != closed_.end()) {
      refused = closed->second.reason;
    } else {
      const auto it = running_of_.find(extension_id);
      const std::size_t mine = it == running_of_.end() ? 0 : it->second;
      if (running_ < bounds_.in_all && mine < bounds_.per_extension) {
        // Counted under the same lock as the check, so two threads cannot both take the last slot.
        ++running_;
        ++running_of_[extension_id];
      } else if (auto& queued = waiting_of_[extension_id]; queued < bounds_.waiting) {
        ++queued;
        waiting_.push_back({extension_id, std::move(turn)});
        return;
      } else {
        refused = fmt::format("too many native calls of extension '{}' are waiting to run", extension_id);
      }
    }
  }
  if (refused) return turn(std::unexpected(std::move(*refused)));
  turn({});
}

void NativeSlots::leave(const std::string& extension_id) {
  Turn next;
  std::string next_id;
  {
    std::lock_guard lock(mutex_);
    --running_;
    if (auto it = running_of_.find(extension_id); it != running_of_.end() && --it->second == 0) running_of_.erase(it);
    // Extensions at their own bound are passed over but keep their place: with A, A, B waiting and
    // A full, B starts.
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
      auto mine = running_of_.find(it->extension_id);
      if (mine != running_of_.end() && mine->second >= bounds_.per_extension) continue;
      // The slot is taken before the task runs, so no entering call can claim it in between.
      ++running_;
      ++running_of_[it->extension_id];
      if (auto q = waiting_of_.find(it->extension_id); q != waiting_of_.end() && --q->second == 0) waiting_of_.erase(q);
      next = std::move(it->turn);
      next_id = std::move(it->extension_id);
      waiting_.erase(it);
      break;
    }
  }
  // On a task of its own: the call that left may itself be ending inside a
  // call that its own leave() started, and so on.
  if (!next) return;
  // Turn is move-only; the shared pointer makes this lambda copyable, so it can be handed to spawn
  // and still be called here.
  auto begin = [this, turn = std::make_shared<Turn>(std::move(next)), id = std::move(next_id)] {
    // Closed while the task waited to run: the call is refused like the
    // others that waited, and its slot goes on.
    std::optional<std::string> refused;
    {
      std::lock_guard lock(mutex_);
      if (auto closed = closed_.find(id); closed != closed_.end()) refused = closed->second.reason;
    }
    if (!refused) return (*turn)({});
    // leave() locks mutex_ itself, so the lock above must have ended.
    leave(id);
    (*turn)(std::unexpected(std::move(*refused)));
  };
  // If no task can be spawned the turn runs here, or the call would go unanswered and its slot
  // stay taken.
  if (!runtime::spawn(begin)) begin();
}

void NativeSlots::close(const std::string& extension_id, std::string reason) {
  std::vector<Turn> refused;
  {
    std::lock_guard lock(mutex_);
    auto& closure = closed_[extension_id];
    // Closures of one extension may overlap: with two, ending one lowers the count from 2 to 1 and
    // it stays closed. The latest reason is the one given.
    ++closure.count;
    closure.reason = reason;
    std::deque<Waiting> kept;
    for (auto& waiting : waiting_) {
      if (waiting.extension_id == extension_id) {
        refused.push_back(std::move(waiting.turn));
      } else {
        kept.push_back(std::move(waiting));
      }
    }
    waiting_ = std::move(kept);
    waiting_of_.erase(extension_id);
  }
  for (auto& turn : refused) turn(std::unexpected(reason));
}

void NativeSlots::reopen(const std::string& extension_id) {
  std::lock_guard lock(mutex_);
  if (auto it = closed_.find(extension_id); it != closed_.end() && --it->second.count == 0) closed_.erase(it);
}

NativeSlots::Closed::Closed(NativeSlots& slots, std::string extension_id, std::string reason)
    : slots_(slots), extension_id_(std::move(extension_id)) {
  slots_.close(extension_id_, std::move(reason));
}

NativeSlots::Closed::~Closed() { slots_.reopen(extension_id_); }

}  // namespace olv::extensions
