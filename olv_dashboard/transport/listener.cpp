/*
 * Opens the listening TCP socket for a numeric address and port, and reports the address and port
 * the kernel really bound. The steps are resolve, create, bind and listen, then read back; a
 * failure in any of them returns an error text instead of a Listener, with the descriptor closed
 * if it was already open.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "olv_dashboard/transport/server.h"

namespace olv_dashboard::transport {

std::expected<Listener, std::string> Listener::bind(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // Numeric hosts only: a name such as "localhost" is refused here, without a DNS lookup.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (int rv = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rv != 0) {
    return std::unexpected("cannot listen on " + host + ": " + ::gai_strerror(rv));
  }
  const bool v6 = found->ai_family == AF_INET6;
  int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    ::freeaddrinfo(found);
    return std::unexpected(std::string("socket: ") + std::strerror(errno));
  }
  // Lets a restarted server bind its port while old connections linger in TIME_WAIT.
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  const int bound = ::bind(fd, found->ai_addr, found->ai_addrlen);
  ::freeaddrinfo(found);
  if (bound != 0 || ::listen(fd, SOMAXCONN) != 0) {
    // The text is built before close, which may overwrite errno.
    std::string error = std::string("cannot listen on ") + host + ":" + service + ": " + std::strerror(errno);
    ::close(fd);
    return std::unexpected(std::move(error));
  }
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  // With port 0 the kernel picks a free port, so the real number must come from the socket, not
  // the argument.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
    std::string error = std::string("getsockname: ") + std::strerror(errno);
    ::close(fd);
    return std::unexpected(std::move(error));
  }
  char text[INET6_ADDRSTRLEN] = {};
  std::uint16_t bound_port = 0;
  if (local.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(local);
    ::inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
    bound_port = ntohs(a.sin6_port);
  } else {
    const auto& a = reinterpret_cast<const sockaddr_in&>(local);
    ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    bound_port = ntohs(a.sin_port);
  }
  return Listener(fd, text, bound_port, v6);
}

int Listener::release() { return fd_.release(); }

}  // namespace olv_dashboard::transport
