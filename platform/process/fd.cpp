/*
 * Closes a held descriptor when another replaces it, and gives both ends of a new pipe an owner.
 */
#include "platform/process/fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace olv::process {

void Fd::reset(int fd) noexcept {
  // Resetting to the number already held must not close it.
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

std::expected<Pipe, int> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

}  // namespace olv::process
