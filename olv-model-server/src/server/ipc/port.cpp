/*
 * Finds a free loopback port by binding a socket to port 0, reading back the number the system
 * chose and closing the socket, so that the server can bind it next.
 */
#include "olv-model-server/src/server/ipc/port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace olv::model_server {

std::expected<std::uint16_t, PortError> reserve_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(PortError{PortError::Stage::bind, IoError::from_errno(errno)});
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // Saved first, because close may overwrite errno.
    int error = errno;
    ::close(fd);
    return std::unexpected(PortError{PortError::Stage::bind, IoError::from_errno(error)});
  }
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    int error = errno;
    ::close(fd);
    // The separate stage lets select_local_server_port use its fallback port for this failure
    // alone.
    return std::unexpected(PortError{PortError::Stage::local_address, IoError::from_errno(error)});
  }
  ::close(fd);
  return ntohs(bound.sin_port);
}

}  // namespace olv::model_server
