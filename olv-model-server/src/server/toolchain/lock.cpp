#include "olv-model-server/src/server/toolchain/lock.h"

#include <map>
#include <utility>

#include "platform/os/file_lock.h"

namespace olv::model_server {
namespace {

// One mutex per lock-file path, kept for the life of the process.
struct InProcLocks {
  std::mutex mutex;
  std::map<std::filesystem::path, std::unique_ptr<std::mutex>> by_path;
};

InProcLocks& in_proc_locks() {
  static InProcLocks table;
  return table;
}

}  // namespace

std::expected<ToolchainLock, ModelServerError> ToolchainLock::acquire(const std::filesystem::path& lock_path,
                                                                      const std::filesystem::path& root_dir) {
  std::unique_lock<std::mutex> thread_lock;
  {
    InProcLocks& table = in_proc_locks();
    std::lock_guard table_lock(table.mutex);
    auto& slot = table.by_path[lock_path];
    if (!slot) slot = std::make_unique<std::mutex>();
    thread_lock = std::unique_lock(*slot, std::try_to_lock);
  }
  if (!thread_lock.owns_lock()) {
    return std::unexpected(ModelServerError::file_system(
        "tool-chain dir is already being modified by another thread", root_dir,
        IoError::of_kind(IoKind::other, "try_lock failed because the operation would block")));
  }

  auto locked = os::try_lock_file(lock_path);
  if (!locked) {
    const os::FileLockError& error = locked.error();
    if (error.step == os::FileLockError::Step::open) {
      return std::unexpected(
          ModelServerError::file_system("open lock file", lock_path, IoError::from_errno(error.code)));
    }
    if (error.held()) {
      return std::unexpected(ModelServerError::file_system(
          "tool-chain dir is already being modified by another *process*", lock_path, IoError::from_errno(error.code)));
    }
    return std::unexpected(
        ModelServerError::file_system("acquire directory lock", lock_path, IoError::from_errno(error.code)));
  }
  return ToolchainLock(std::move(thread_lock), std::move(*locked));
}

}  // namespace olv::model_server
