/*
 * Gets loopback TCP ports from the kernel: either just the number, with the socket closed again,
 * or a listening socket that is held open for as long as its owner lives. Both bind to port 0 and
 * read the chosen port back with getsockname. Failures are returned as text.
 */
#include "tools/testing/free_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace olv::test {

std::expected<std::uint16_t, std::string> free_loopback_port() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(std::string("socket: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // The text is built before close, which may overwrite errno.
    std::string error = std::string("bind 127.0.0.1:0: ") + std::strerror(errno);
    close(fd);
    return std::unexpected(error);
  }
  close(fd);
  return ntohs(addr.sin_port);
}

std::expected<SilentListener, std::string> SilentListener::open() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(std::string("socket: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Nothing here calls accept: the kernel completes the handshakes and queues the connections, so
  // a client connects and then waits.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 256) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::string error = std::string("listen on 127.0.0.1:0: ") + std::strerror(errno);
    close(fd);
    return std::unexpected(error);
  }
  return SilentListener(fd, ntohs(addr.sin_port));
}

// The moved-from object is left with -1, so its destructor skips close and the descriptor is
// closed once.
SilentListener::SilentListener(SilentListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), port_(other.port_) {}

SilentListener::~SilentListener() {
  if (fd_ >= 0) close(fd_);
}

std::string SilentListener::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

}  // namespace olv::test
