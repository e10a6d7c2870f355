#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>

#include "olv-model-server/src/error.h"
#include "platform/os/unique_fd.h"

namespace olv::model_server {

// Holds a toolchain folder against other threads (a per-path mutex) and other
// processes (an exclusive advisory lock on the lock file). Never waits.
class ToolchainLock {
 public:
  // `root_dir` names the folder in the "another thread" error.
  static std::expected<ToolchainLock, ModelServerError> acquire(const std::filesystem::path& lock_path,
                                                                const std::filesystem::path& root_dir);

  ToolchainLock(ToolchainLock&& other) noexcept = default;
  ToolchainLock& operator=(ToolchainLock&&) = delete;
  ToolchainLock(const ToolchainLock&) = delete;

 private:
  ToolchainLock(std::unique_lock<std::mutex> thread_lock, os::UniqueFd fd)
      : thread_lock_(std::move(thread_lock)), fd_(std::move(fd)) {}

  std::unique_lock<std::mutex> thread_lock_;
  os::UniqueFd fd_;  // closing it (before the thread lock goes) releases the advisory lock
};

}  // namespace olv::model_server
