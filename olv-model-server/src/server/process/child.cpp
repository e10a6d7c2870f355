/*
 * Polls, waits for and kills one child by its pid. wait_timeout() is a loop around try_wait(),
 * which stores the status that later calls of all three methods rely on.
 */
#include "olv-model-server/src/server/process/child.h"

#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

namespace olv::model_server {

std::expected<std::optional<ExitStatus>, int> Child::try_wait() {
  // A pid can be reaped once only; asking waitpid again would fail or hit a reused pid.
  if (status_) return status_;
  int raw = 0;
  pid_t got;
  do {
    got = ::waitpid(pid_, &raw, WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return std::unexpected(errno);
  if (got == 0) return std::optional<ExitStatus>{};
  status_ = ExitStatus{raw};
  return status_;
}

std::expected<std::optional<ExitStatus>, int> Child::wait_timeout(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  auto pause = std::chrono::milliseconds(1);
  while (true) {
    auto status = try_wait();
    if (!status || *status) return status;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::optional<ExitStatus>{};
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    // The pauses run 1, 2, 4, 8, then 10 ms, so a quick exit is noticed early.
    pause = std::min(pause * 2, std::chrono::milliseconds(10));
  }
}

std::expected<void, int> Child::kill() {
  if (status_) return {};
  if (::kill(pid_, SIGKILL) != 0) return std::unexpected(errno);
  return {};
}

}  // namespace olv::model_server
