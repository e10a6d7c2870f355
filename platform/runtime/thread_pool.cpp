#include "platform/runtime/thread_pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <iostream>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

namespace olv::runtime {

struct ThreadPool::Impl {
  explicit Impl(ThreadPoolOptions opts) : options(opts) {
    options.max_threads = std::max<std::size_t>(options.max_threads, 1);
    options.core_threads = std::min(options.core_threads, options.max_threads);
  }

  ThreadPoolOptions options;
  mutable std::mutex mutex;
  // A waiting worker; the one that waited last is woken first, so that a
  // caller's calls one after another run on the same warm thread (its caches,
  // and the allocator arena that still holds what the last call freed) and
  // the others stay idle long enough to retire.
  struct Waiter {
    std::condition_variable wake;
    bool woken = false;
  };
  std::vector<Waiter*> waiting;
  std::condition_variable all_exited;
  std::deque<Task> queue;
  std::unordered_map<std::thread::id, std::thread> workers;
  // Workers that retired; joined by whoever takes the lock next.
  std::vector<std::thread> retired;
  std::size_t idle = 0;
  bool stopping = false;

  // False when the system starts no more threads (an address-space or task
  // limit): the work then waits for the workers that run.
  bool start_worker() {
    std::thread thread;
    try {
      thread = std::thread([this] { run_worker(); });
    } catch (const std::system_error&) {
      return false;
    }
    auto id = thread.get_id();
    workers.emplace(id, std::move(thread));
    return true;
  }

  void wake_last() {
    if (waiting.empty()) return;
    Waiter* last = waiting.back();
    waiting.pop_back();
    last->woken = true;
    last->wake.notify_one();
  }

  void join_retired() {
    for (auto& t : retired) t.join();
    retired.clear();
  }

  static void run_task(Task& task) noexcept {
    try {
      task();
    } catch (const std::exception& e) {
      std::cerr << "olv runtime: a task ended with an exception: " << e.what() << '\n';
    } catch (...) {
      std::cerr << "olv runtime: a task ended with an unknown exception\n";
    }
  }

  void run_worker() {
    std::unique_lock lock(mutex);
    for (;;) {
      if (!queue.empty()) {
        Task task = std::move(queue.front());
        queue.pop_front();
        lock.unlock();
        run_task(task);
        task = nullptr;  // captured state dies outside the lock as well
        lock.lock();
        continue;
      }
      if (stopping) break;
      ++idle;
      Waiter self;
      waiting.push_back(&self);
      bool woken = self.wake.wait_for(lock, options.idle_timeout, [&] { return self.woken || stopping; });
      if (!self.woken) std::erase(waiting, &self);
      woken = woken || !queue.empty();
      --idle;
      if (!woken && workers.size() > options.core_threads) break;
    }
    auto self = workers.find(std::this_thread::get_id());
    retired.push_back(std::move(self->second));
    workers.erase(self);
    if (workers.empty()) all_exited.notify_all();
  }
};

ThreadPool::ThreadPool(ThreadPoolOptions options) : impl_(std::make_unique<Impl>(options)) {}

ThreadPool::~ThreadPool() { shutdown(); }

bool ThreadPool::submit(Task task) {
  std::unique_lock lock(impl_->mutex);
  if (impl_->stopping) return false;
  impl_->join_retired();
  impl_->queue.push_back(std::move(task));
  // Idle workers that were notified but have not woken yet still count as
  // idle, so compare against the queue length rather than "any idle".
  if (impl_->queue.size() > impl_->idle && impl_->workers.size() < impl_->options.max_threads &&
      impl_->start_worker()) {
    return true;
  }
  if (impl_->workers.empty()) {
    // Nobody would ever take it; its captured state dies outside the lock.
    Task dropped = std::move(impl_->queue.back());
    impl_->queue.pop_back();
    lock.unlock();
    return false;
  }
  impl_->wake_last();
  return true;
}

void ThreadPool::shutdown() {
  std::unique_lock lock(impl_->mutex);
  impl_->stopping = true;
  for (Impl::Waiter* w : impl_->waiting) w->wake.notify_one();
  impl_->all_exited.wait(lock, [this] { return impl_->workers.empty(); });
  impl_->join_retired();
}

std::size_t ThreadPool::thread_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->workers.size();
}

std::size_t ThreadPool::idle_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->idle;
}

ThreadPool& default_pool() {
  static ThreadPool* pool = [] {
    ThreadPoolOptions options;
    options.core_threads = std::max(2u, std::thread::hardware_concurrency());
    return new ThreadPool(options);
  }();
  return *pool;
}

}  // namespace olv::runtime
