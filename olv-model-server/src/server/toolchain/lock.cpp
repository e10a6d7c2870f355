#include "olv-model-server/src/server/toolchain/lock.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

#include "platform/os/file_lock.h"
#include "platform/runtime/timer.h"

namespace olv::model_server {

// Whether a thread of this process holds the path, and the wake-up of those
// waiting for it.
struct ToolchainLock::PathTurn {
  std::mutex mutex;
  std::condition_variable ended;
  bool held = false;
};

void ToolchainLock::EndTurn::operator()(PathTurn* turn) const {
  {
    std::lock_guard lock(turn->mutex);
    turn->held = false;
  }
  turn->ended.notify_one();
}

namespace {

// Another process's lock is not announced: it is tried again this often.
constexpr std::chrono::milliseconds kFileLockRetry{100};

// One turn per lock-file path, kept for the life of the process.
struct InProcLocks {
  std::mutex mutex;
  std::map<std::filesystem::path, std::unique_ptr<ToolchainLock::PathTurn>> by_path;
};

InProcLocks& in_proc_locks() {
  static InProcLocks table;
  return table;
}

// Operations name the error's step and outlive it: literals only.
constexpr std::string_view kWaitForThread = "waiting for the tool-chain dir, which another thread is modifying,";
constexpr std::string_view kWaitForProcess = "waiting for the tool-chain dir, which another *process* is modifying,";

ModelServerError cancelled_wait(std::string_view operation, const std::filesystem::path& path) {
  return ModelServerError::file_system(operation, path, IoError::of_kind(IoKind::other, "the wait was cancelled"));
}

}  // namespace

std::expected<ToolchainLock, ModelServerError> ToolchainLock::acquire(const std::filesystem::path& lock_path,
                                                                      const std::filesystem::path& root_dir,
                                                                      const runtime::CancellationToken& cancel) {
  PathTurn* turn = nullptr;
  {
    InProcLocks& table = in_proc_locks();
    std::lock_guard table_lock(table.mutex);
    auto& slot = table.by_path[lock_path];
    if (!slot) slot = std::make_unique<PathTurn>();
    turn = slot.get();
  }
  {
    // Registered before the turn's lock is taken: a token cancelled already
    // runs the wake-up here at once.
    const runtime::CancelRegistration woken = cancel.on_cancel([turn] {
      std::lock_guard lock(turn->mutex);
      turn->ended.notify_all();
    });
    std::unique_lock lock(turn->mutex);
    turn->ended.wait(lock, [&] { return !turn->held || cancel.is_cancelled(); });
    if (turn->held) return std::unexpected(cancelled_wait(kWaitForThread, root_dir));
    turn->held = true;
  }
  std::unique_ptr<PathTurn, EndTurn> held(turn);

  while (true) {
    auto locked = os::try_lock_file(lock_path);
    if (locked) return ToolchainLock(std::move(held), std::move(*locked));
    const os::FileLockError& error = locked.error();
    if (error.step == os::FileLockError::Step::open) {
      return std::unexpected(
          ModelServerError::file_system("open lock file", lock_path, IoError::from_errno(error.code)));
    }
    if (!error.held()) {
      return std::unexpected(
          ModelServerError::file_system("acquire directory lock", lock_path, IoError::from_errno(error.code)));
    }
    if (runtime::sleep_for(kFileLockRetry, cancel)) return std::unexpected(cancelled_wait(kWaitForProcess, lock_path));
  }
}

}  // namespace olv::model_server
