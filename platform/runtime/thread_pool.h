#pragma once
// Worker pool on which tasks run. Tasks are plain callables and may block:
// when every worker is busy a new one is started (up to a cap), so a task
// waiting on another task's result cannot starve it. The worker that went
// idle last takes the next task. Workers beyond the core count retire after
// being idle for a while.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace olv::runtime {

using Task = std::move_only_function<void()>;

struct ThreadPoolOptions {
  std::size_t core_threads = 2;    // kept alive while idle
  std::size_t max_threads = 512;   // tasks queue once this many are busy
  std::chrono::milliseconds idle_timeout{10'000};
};

class ThreadPool {
 public:
  explicit ThreadPool(ThreadPoolOptions options = {});
  // Runs what is queued, then joins every worker.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // False once the pool is shutting down, or when no worker runs and none
  // can be started; the task is then destroyed unrun. When a new worker
  // cannot be started beside running ones, the task waits for one of them.
  // A task that throws is ended there: the exception is reported on stderr.
  bool submit(Task task);

  // Stops taking tasks, lets the queued ones run, and joins every worker.
  // Must not be called from one of this pool's tasks.
  void shutdown();

  std::size_t thread_count() const;
  std::size_t idle_count() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The process-wide pool. It is never destroyed, so detached tasks may still
// run when a program ends: the programs that run them end through
// os::end_process, never through the static destructors those tasks would meet.
ThreadPool& default_pool();

}  // namespace olv::runtime
