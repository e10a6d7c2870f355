/*
 * Opens the file, then tries flock on it, handing back the descriptor that carries the lock.
 */
#include "platform/os/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace olv::os {

// The step matters: an open() that fails with EAGAIN is no held lock.
bool FileLockError::held() const { return step == Step::lock && (code == EWOULDBLOCK || code == EAGAIN); }

std::expected<UniqueFd, FileLockError> try_lock_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  if (!fd) return std::unexpected(FileLockError{FileLockError::Step::open, errno});
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    // errno is copied before fd's destructor closes the file.
    if (errno != EINTR) return std::unexpected(FileLockError{FileLockError::Step::lock, errno});
  }
  return fd;
}

}  // namespace olv::os
