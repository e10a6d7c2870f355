/*
 * Runs work on a new thread with a chosen stack size and waits for it, turning a failed creation
 * or an escaped exception into an error text.
 */
#include "platform/shell/stack_thread.h"

#include <pthread.h>

namespace olv::shell {

namespace {

struct Job {
  const std::function<void()>* work;
  std::string error;
  bool failed = false;
};

// Exceptions are caught here because one leaving a thread's start function would terminate the
// process.
void* run_job(void* data) {
  auto* job = static_cast<Job*>(data);
  try {
    (*job->work)();
  } catch (const std::exception& e) {
    job->failed = true;
    job->error = e.what();
  } catch (...) {
    job->failed = true;
    job->error = "unknown exception";
  }
  return nullptr;
}

std::string size_text(std::size_t bytes) {
  constexpr std::size_t mib = 1024 * 1024;
  // 8388608 gives "8MiB"; 1000 is not a whole number of MiB and gives "1000 bytes".
  return bytes % mib == 0 ? std::to_string(bytes / mib) + "MiB" : std::to_string(bytes) + " bytes";
}

}  // namespace

std::expected<void, std::string> run_with_stack(std::size_t stack_bytes, const std::function<void()>& work) {
  Job job{&work, {}, false};
  pthread_attr_t attr;
  pthread_t thread;
  const std::string failure = "unable to create thread with " + size_text(stack_bytes) + " stack";
  if (pthread_attr_init(&attr) != 0) return std::unexpected(failure);
  const bool created =
      pthread_attr_setstacksize(&attr, stack_bytes) == 0 && pthread_create(&thread, &attr, run_job, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!created) return std::unexpected(failure);
  // The thread uses `job` and `work` from this call's frame, so the join must come before any
  // return and before job.failed is read.
  pthread_join(thread, nullptr);
  if (job.failed) return std::unexpected(job.error);
  return {};
}

}  // namespace olv::shell
