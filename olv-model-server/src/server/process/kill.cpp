#include "olv-model-server/src/server/process/kill.h"

#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <csignal>

namespace olv::model_server {

std::expected<void, ProcessError> kill_pid(std::uint32_t pid) {
  // 0 and values past pid_t's range would address a process group, never one
  // process: no such process.
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) return {};
  if (::kill(static_cast<pid_t>(pid), SIGTERM) == 0) return {};
  int error = errno;
  if (error == ESRCH) return {};
  if (error == EPERM) {
    return std::unexpected(
        ProcessError::permission_denied("send SIGTERM", IoError::of_kind(IoKind::permission_denied, "operation not permitted")));
  }
  return std::unexpected(ProcessError::command_failed("send SIGTERM", IoError::from_errno(error)));
}

}  // namespace olv::model_server
