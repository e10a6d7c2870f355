/*
 * Keeps one process-wide schedule of delayed tasks and blocks callers that sleep. run_at() files a
 * task under its deadline and id, the timer thread submits it to its pool when due, and a handle
 * cancels by looking up the same pair. Sleeps do not touch the schedule; they block the calling
 * thread.
 */
#include "platform/runtime/timer.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/runtime/detail/cancellable_wait.h"

namespace olv::runtime {

namespace {

struct Scheduled {
  Task task;
  // Not owned: the pool must outlive the entry, because run() uses this pointer when the deadline
  // comes.
  ThreadPool* pool;
};

// Deadlines in order; ids break ties so that equal deadlines fire in the
// order they were scheduled.
class TimerService {
 public:
  static TimerService& instance() {
    // Never destroyed: its thread may still be waiting while the process exits.
    static TimerService* service = new TimerService();
    return *service;
  }

  std::uint64_t schedule(Clock::time_point when, Task task, ThreadPool& pool) {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    // Ids start at 1, which leaves 0 to mark an empty handle.
    std::uint64_t id = ++last_id_;
    // The thread sleeps until the first deadline, so only a new first entry must wake it: with one
    // due in 40 ms, a task due in 10 ms does, one due in 60 ms does not.
    bool earliest = entries_.empty() || when < entries_.begin()->first.first;
    entries_.emplace(std::pair{when, id}, Scheduled{std::move(task), &pool});
    if (earliest) changed_.notify_one();
    return id;
  }

  bool cancel(Clock::time_point when, std::uint64_t id) {
    Task dropped;  // destroyed outside the lock
    std::lock_guard lock(mutex_);
    auto it = entries_.find({when, id});
    // run() has already taken the entry out, so the callback can no longer be stopped.
    if (it == entries_.end()) return false;
    dropped = std::move(it->second.task);
    entries_.erase(it);
    return true;
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (entries_.empty()) {
        changed_.wait(lock);
        continue;
      }
      auto first = entries_.begin();
      if (Clock::now() < first->first.first) {
        changed_.wait_until(lock, first->first.first);
        continue;
      }
      Scheduled due = std::move(first->second);
      entries_.erase(first);
      // submit() takes the pool's own lock and may destroy a refused task, whose captured state
      // could call back into this service.
      lock.unlock();
      due.pool->submit(std::move(due.task));
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::pair<Clock::time_point, std::uint64_t>, Scheduled> entries_;
  std::uint64_t last_id_ = 0;
  std::thread thread_;
};

}  // namespace

namespace {

// No deadline: until cancelled (or forever).
bool sleep_until_deadline(const Deadline& deadline, const CancellationToken& token) {
  if (!token.can_be_cancelled() && deadline) {
    std::this_thread::sleep_until(*deadline);
    return false;
  }
  std::mutex mutex;
  std::condition_variable cv;
  detail::CancellableWait waiter(mutex, cv, token);
  std::unique_lock lock(mutex);
  // The predicate never holds, so only cancellation or the deadline ends the wait.
  return waiter.wait(lock, deadline, [] { return false; }) == detail::WaitOutcome::cancelled;
}

}  // namespace

bool sleep_until(Clock::time_point when, const CancellationToken& token) {
  return sleep_until_deadline(when, token);
}

bool sleep_for(Clock::duration duration, const CancellationToken& token) {
  return sleep_until_deadline(deadline_after(duration), token);
}

bool TimerHandle::cancel() {
  if (id_ == 0) return false;
  return TimerService::instance().cancel(when_, std::exchange(id_, 0));
}

TimerHandle run_at(Clock::time_point when, Task task, ThreadPool& pool) {
  return TimerHandle(when, TimerService::instance().schedule(when, std::move(task), pool));
}

}  // namespace olv::runtime
