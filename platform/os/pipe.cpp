/*
 * Creates both ends with the flag already set, so a concurrent fork and exec cannot inherit them.
 */
#include "platform/os/pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace olv::os {

std::expected<Pipe, int> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace olv::os
