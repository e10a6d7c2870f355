#pragma once

// An exclusive advisory lock (flock) on a whole file, held by another
// process or by another open of the file in this one: whoever holds the
// descriptor holds the lock, and closing it releases it. The file is created
// when missing; its content is never read or written.

#include <expected>
#include <filesystem>

#include "platform/os/unique_fd.h"

namespace olv::os {

struct FileLockError {
  enum class Step { open, lock };
  Step step = Step::open;
  int code = 0;  // errno

  // Another holder has the lock.
  bool held() const;
};

// Takes the lock without waiting.
std::expected<UniqueFd, FileLockError> try_lock_file(const std::filesystem::path& path);

}  // namespace olv::os
