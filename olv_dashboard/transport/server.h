// The gRPC server: HTTP/2 over TCP, either with prior knowledge (h2c) or
// over TLS with ALPN "h2", hosting services by name. Connections are served
// on a few event-loop threads; what a service does that may block runs on a
// worker pool, so no call can hold up another.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "olv_dashboard/transport/server_session.h"
#include "olv_dashboard/transport/stream.h"
#include "platform/os/unique_fd.h"

namespace olv_dashboard::transport {

// A bound, listening TCP socket that a server can take over.
class Listener {
 public:
  // Binds `host` (a numeric IPv4 or IPv6 address) and `port` (0: the system picks one).
  static std::expected<Listener, std::string> bind(const std::string& host, std::uint16_t port);

  Listener(Listener&& other) noexcept = default;
  Listener& operator=(Listener&& other) noexcept = default;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  std::uint16_t port() const { return port_; }
  const std::string& address() const { return address_; }
  bool is_v6() const { return v6_; }
  // Hands the descriptor over; the listener no longer closes it.
  int release();

 private:
  Listener(int fd, std::string address, std::uint16_t port, bool v6)
      : fd_(fd), address_(std::move(address)), port_(port), v6_(v6) {}
  olv::os::UniqueFd fd_;
  std::string address_;
  std::uint16_t port_ = 0;
  bool v6_ = false;
};

struct TlsSettings {
  std::string certificate_chain_pem;
  std::string private_key_pem;
};

struct ServerOptions {
  std::vector<std::shared_ptr<Service>> services;
  std::optional<TlsSettings> tls;  // none: HTTP/2 with prior knowledge
  std::size_t io_threads = 0;      // 0: up to 4, by the number of cores
  SessionSettings session;
  // A connection that has not finished TLS and sent its preface and
  // SETTINGS within this time is closed.
  std::chrono::milliseconds handshake_timeout = std::chrono::seconds(10);
  // A stream whose request or reply has not moved for this long is reset.
  std::chrono::milliseconds stall_timeout = std::chrono::seconds(20);
  // Open connections at most; 0: from the descriptor limit. A connection
  // that comes at the cap closes the oldest idle one (no open stream), or
  // is closed itself when every one is busy.
  std::size_t max_connections = 0;
  // Bytes of unfinished requests and of unsent replies over all
  // connections (see MemoryBudget): past it new streams are refused with
  // status 8.
  std::size_t memory_budget = std::size_t{512} << 20;
  // Called, on any thread, when the budget's use has fallen back to little
  // after it was high, or a call that made a large reply has ended: memory
  // the allocator keeps may be given back.
  std::function<void()> memory_drained;
};

class Server {
 public:
  // Serves on `listener` until stop() or destruction.
  static std::expected<std::unique_ptr<Server>, std::string> start(Listener listener, ServerOptions options);

  ~Server();  // stop()
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const;

  // Stops accepting, tells every connection that no new stream will be
  // taken, lets open calls finish for up to `grace`, then closes what is
  // left and joins the threads. Idempotent.
  void stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace olv_dashboard::transport
