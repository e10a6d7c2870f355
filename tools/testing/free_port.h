#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace olv::test {

// A TCP port on 127.0.0.1 that was free a moment ago (the system picked it).
// Another process may still take it before the caller binds it.
std::expected<std::uint16_t, std::string> free_loopback_port();

// A TCP port on 127.0.0.1 that takes connections into its backlog and never
// reads or answers them: a peer that accepts and stays silent.
class SilentListener {
 public:
  static std::expected<SilentListener, std::string> open();
  SilentListener(SilentListener&& other) noexcept;
  SilentListener& operator=(SilentListener&&) = delete;
  ~SilentListener();
  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string origin() const;

 private:
  SilentListener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace olv::test
