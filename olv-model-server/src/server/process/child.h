#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "platform/process/run.h"

namespace olv::model_server {

// How a child ended, shown as "exit status: 0" or "signal: 9 (SIGKILL)".
using process::ExitStatus;

// A spawned child process, reaped by this handle. Errors are errno values.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}

  std::uint32_t id() const { return static_cast<std::uint32_t>(pid_); }
  // Without blocking: the status once the child has ended.
  std::expected<std::optional<ExitStatus>, int> try_wait();
  // Blocks up to `limit`; no status when the child still runs then.
  std::expected<std::optional<ExitStatus>, int> wait_timeout(std::chrono::milliseconds limit);
  // SIGKILL; a child already reaped counts as killed.
  std::expected<void, int> kill();

 private:
  pid_t pid_;
  std::optional<ExitStatus> status_;
};

}  // namespace olv::model_server
