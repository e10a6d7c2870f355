#pragma once

#include <expected>
#include <filesystem>
#include <memory>

#include "olv-model-server/src/error.h"
#include "platform/os/unique_fd.h"
#include "platform/runtime/cancellation.h"

namespace olv::model_server {

// Holds a toolchain folder against other threads (a per-path turn in this
// process) and other processes (an exclusive advisory lock on the lock
// file). A holder is waited for: two loads at once find the toolchain as
// the first one left it, instead of one of them failing. The wait ends early
// when `cancel` fires.
class ToolchainLock {
 public:
  static std::expected<ToolchainLock, ModelServerError> acquire(const std::filesystem::path& lock_path,
                                                                const std::filesystem::path& root_dir,
                                                                const runtime::CancellationToken& cancel = {});

  ToolchainLock(ToolchainLock&& other) noexcept = default;
  ToolchainLock& operator=(ToolchainLock&&) = delete;
  ToolchainLock(const ToolchainLock&) = delete;

  struct PathTurn;
  struct EndTurn {
    void operator()(PathTurn* turn) const;
  };

 private:
  ToolchainLock(std::unique_ptr<PathTurn, EndTurn> turn, os::UniqueFd fd) : turn_(std::move(turn)), fd_(std::move(fd)) {}

  std::unique_ptr<PathTurn, EndTurn> turn_;
  os::UniqueFd fd_;  // closing it (before the turn ends) releases the advisory lock
};

}  // namespace olv::model_server
