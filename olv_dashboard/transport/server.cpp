// The only translation unit of the transport that includes Asio.
#include "olv_dashboard/transport/server.h"

#include <fcntl.h>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/log/log.h"

namespace olv_dashboard::transport {
namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

constexpr std::string_view kLog = "olv_dashboard::transport";
constexpr std::size_t kReadSize = 64 * 1024;
constexpr std::size_t kWriteBatch = 256 * 1024;

using TlsStream = ssl::stream<tcp::socket>;

tcp::socket& lowest(tcp::socket& s) { return s; }
tcp::socket& lowest(TlsStream& s) { return s.next_layer(); }

// Accepts "h2" only: gRPC runs on HTTP/2 and nothing else is served.
int select_h2(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
              unsigned int inlen, void*) {
  static const unsigned char kH2[] = {2, 'h', '2'};
  unsigned char* selected = nullptr;
  if (SSL_select_next_proto(&selected, outlen, kH2, sizeof kH2, in, inlen) != OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_ALERT_FATAL;
  }
  *out = selected;
  return SSL_TLSEXT_ERR_OK;
}

class ConnectionBase : public ConnectionPort, public std::enable_shared_from_this<ConnectionBase> {
 public:
  virtual void begin() = 0;
  // Any thread; for the loop's own thread only while the loop still runs.
  virtual void close_now() = 0;
  bool done() const { return done_.load(); }
  // No stream is open (or none has been yet).
  bool idle() const { return open_streams_.load(std::memory_order_relaxed) == 0; }
  bool evicted() const { return evicted_.load(); }
  // Closes the connection from its loop, telling the peer first when it can.
  virtual void evict() = 0;
  // No more work is taken; what was posted before is dropped unrun.
  void retire() {
    std::scoped_lock lock(mutex_, post_mutex_);
    retired_ = true;
  }

 protected:
  std::atomic<bool> done_{false};
  std::atomic<bool> evicted_{false};
  std::atomic<std::size_t> open_streams_{0};
  // Guards the session and the write state: the loop's thread holds it while
  // it reads, and a worker while it writes a response.
  std::mutex mutex_;
  // Guards handing work to the loop, so that none is handed over once the
  // loop has stopped for good.
  std::mutex post_mutex_;
  bool retired_ = false;  // under both locks: either one is enough to read it
  // Work handed to the loop and not yet run.
  std::atomic<std::size_t> queued_{0};
};

// The connection whose lock this thread holds, if any: code running inside
// its session (a handler answering at once) is already under the lock.
thread_local const ConnectionBase* t_holder = nullptr;

class SessionLock {
 public:
  SessionLock(std::mutex& mutex, const ConnectionBase* connection)
      : lock_(mutex), previous_(std::exchange(t_holder, connection)) {}
  ~SessionLock() { t_holder = previous_; }

 private:
  std::unique_lock<std::mutex> lock_;
  const ConnectionBase* previous_;
};

// Plain TCP connections write from whichever thread produced the frames:
// a worker that finishes a call sends its response itself, without waking
// the loop. TLS connections do all their I/O on the loop's thread.
template <class Socket>
class Connection final : public ConnectionBase {
  static constexpr bool kDirect = std::is_same_v<Socket, tcp::socket>;

 public:
  // The loop is shared so that it outlives every connection served on it.
  Connection(std::shared_ptr<net::io_context> io, Socket socket, const ServerOptions& options,
             ConnectionInfo info, std::shared_ptr<MemoryBudget> budget)
      : io_(std::move(io)),
        socket_(std::move(socket)),
        options_(options),
        info_(std::move(info)),
        budget_(std::move(budget)) {}

  void begin() override {
    auto self = shared();
    began_ = std::chrono::steady_clock::now();
    schedule_tick();
    if constexpr (!kDirect) {
      socket_.async_handshake(ssl::stream_base::server, [self](const error_code& ec) {
        SessionLock lock(self->mutex_, self.get());
        if (ec) {
          olv::log::debug(kLog, "TLS handshake with {} failed: {}", self->info_.remote_address, ec.message());
          return self->close_locked();
        }
        self->open_session();
      });
    } else {
      SessionLock lock(mutex_, this);
      open_session();
    }
  }

  void close_now() override {
    SessionLock lock(mutex_, this);
    close_locked();
  }

  void evict() override {
    if (evicted_.exchange(true)) return;
    net::post(*io_, [self = shared()] {
      SessionLock lock(self->mutex_, self.get());
      if (self->closed_) return;
      olv::log::debug(kLog, "closing idle connection from {}:{} to make room", self->info_.remote_address,
                      self->info_.remote_port);
      if (self->session_) {
        self->session_->shut_down();
        self->flush_locked();
      }
      self->close_locked();
    });
  }

  void post(std::move_only_function<void(ServerSession&)> fn) override {
    if (t_holder == this) {
      // Called from inside the session: run now; the holder sends what it queued.
      if (!closed_ && session_) fn(*session_);
      return;
    }
    if constexpr (kDirect) {
      // A worker answers on the spot when the session is free. When the
      // loop or another worker has it, the work goes to the loop instead of
      // waiting for it, and so does all later work until the loop has run
      // that: what one responder writes keeps its order.
      std::unique_lock lock(mutex_, std::try_to_lock);
      if (lock.owns_lock() && queued_.load() == 0) {
        if (closed_ || !session_ || retired_) return;
        const ConnectionBase* previous = std::exchange(t_holder, this);
        fn(*session_);
        flush_locked();
        t_holder = previous;
        return;
      }
    }
    std::lock_guard lock(post_mutex_);
    if (retired_) return;
    queued_.fetch_add(1);
    net::post(*io_, [self = shared(), fn = std::move(fn)]() mutable {
      SessionLock lock(self->mutex_, self.get());
      if (!self->closed_ && self->session_) {
        fn(*self->session_);
        self->flush_locked();
      }
      self->queued_.fetch_sub(1);
    });
  }

  void post_to_loop(std::move_only_function<void(ServerSession&)> fn) override {
    std::lock_guard lock(post_mutex_);
    if (retired_) return;
    net::post(*io_, [self = shared(), fn = std::move(fn)]() mutable {
      SessionLock lock(self->mutex_, self.get());
      if (self->closed_ || !self->session_) return;
      fn(*self->session_);
      self->flush_locked();
    });
  }

  ServerSession* inside() override {
    return t_holder == this && !closed_ && session_ ? &*session_ : nullptr;
  }

  // Called from inside the session, so on the loop's thread with the lock held.
  std::unique_ptr<Timer> start_timer(std::chrono::nanoseconds delay,
                                     std::move_only_function<void(ServerSession&)> fn) override {
    auto timer = std::make_unique<AsioTimer>(*io_);
    timer->timer.expires_after(delay);
    timer->timer.async_wait([weak = weak_from_this(), fn = std::move(fn)](const error_code& ec) mutable {
      if (ec) return;
      auto base = weak.lock();
      if (!base) return;
      auto* self = static_cast<Connection*>(base.get());
      SessionLock lock(self->mutex_, self);
      if (self->closed_ || !self->session_) return;
      fn(*self->session_);
      self->flush_locked();
    });
    return timer;
  }

 private:
  struct AsioTimer final : Timer {
    explicit AsioTimer(net::io_context& io) : timer(io) {}
    net::steady_timer timer;
  };

  std::shared_ptr<Connection> shared() { return std::static_pointer_cast<Connection>(shared_from_this()); }

  // One timer per connection: until the peer has finished TLS, the preface
  // and SETTINGS it watches the handshake time; from then on it sweeps for
  // stalled streams.
  static constexpr std::uint32_t kStallTicks = 4;

  void schedule_tick() {
    auto interval = std::max<std::chrono::milliseconds>(options_.stall_timeout / kStallTicks,
                                                        std::chrono::milliseconds(1));
    if (!greeted_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          began_ + options_.handshake_timeout - std::chrono::steady_clock::now());
      interval = std::clamp(left, std::chrono::milliseconds(1), interval);
    }
    clock_.expires_after(interval);
    clock_.async_wait([weak = weak_from_this()](const error_code& ec) {
      if (ec) return;
      if (auto base = weak.lock()) static_cast<Connection*>(base.get())->tick();
    });
  }

  void tick() {
    SessionLock lock(mutex_, this);
    if (closed_) return;
    if (!greeted_ && session_ && session_->greeted()) greeted_ = true;
    if (!greeted_) {
      if (std::chrono::steady_clock::now() - began_ >= options_.handshake_timeout) {
        olv::log::debug(kLog, "connection from {}:{} did not open HTTP/2 in time", info_.remote_address,
                        info_.remote_port);
        return close_locked();
      }
    } else {
      session_->sweep(kStallTicks);
      flush_locked();
      if (closed_) return;
    }
    schedule_tick();
  }

  bool on_loop() const { return io_->get_executor().running_in_this_thread(); }

  // With the lock held, on the loop's thread.
  void open_session() {
    session_.emplace(options_.services, info_, weak_from_this(), options_.session, budget_);
    if (!session_->start()) return close_locked();
    flush_locked();
    read();
  }

  void read() {
    socket_.async_read_some(net::buffer(read_buffer_), [self = shared()](const error_code& ec, std::size_t n) {
      SessionLock lock(self->mutex_, self.get());
      if (self->closed_) return;
      if (ec) return self->lost(ec);
      if (!self->session_->receive({self->read_buffer_.data(), n})) self->broken_ = true;
      self->flush_locked();
      if (!self->closed_ && !self->broken_) self->read();
    });
  }

  // Sends what the session has queued; with the lock held, on any thread.
  void flush_locked() {
    if (session_) open_streams_.store(session_->open_streams(), std::memory_order_relaxed);
    while (!writing_ && !closed_ && session_) {
      write_buffer_.clear();
      session_->collect_output(write_buffer_, kWriteBatch);
      // Streams close as their last frames are taken.
      open_streams_.store(session_->open_streams(), std::memory_order_relaxed);
      if (write_buffer_.empty()) {
        if (broken_ || session_->finished()) close_soon();
        return;
      }
      if constexpr (kDirect) {
        // Straight into the socket while it takes the bytes; the loop
        // waits for room only when it does not.
        std::size_t sent = 0;
        while (sent < write_buffer_.size()) {
          const ssize_t n = ::send(socket_.native_handle(), write_buffer_.data() + sent, write_buffer_.size() - sent,
                                   MSG_DONTWAIT | MSG_NOSIGNAL);
          if (n > 0) {
            sent += static_cast<std::size_t>(n);
          } else if (n < 0 && errno == EINTR) {
            continue;
          } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
          } else {
            broken_ = true;
            return close_soon();
          }
        }
        if (sent == write_buffer_.size()) continue;
        write_buffer_.erase(write_buffer_.begin(), write_buffer_.begin() + static_cast<std::ptrdiff_t>(sent));
      }
      writing_ = true;
      if (on_loop()) {
        write_async();
      } else {
        net::post(*io_, [self = shared()] {
          SessionLock lock(self->mutex_, self.get());
          if (!self->closed_) self->write_async();
        });
      }
      return;
    }
  }

  // On the loop's thread with the lock held: sends write_buffer_.
  void write_async() {
    net::async_write(socket_, net::buffer(write_buffer_), [self = shared()](const error_code& ec, std::size_t) {
      SessionLock lock(self->mutex_, self.get());
      self->writing_ = false;
      if (self->closed_) return;
      if (ec) return self->lost(ec);
      self->flush_locked();
    });
  }

  // Closing touches the socket, which only the loop's thread may do.
  void close_soon() {
    if (on_loop()) return close_locked();
    net::post(*io_, [self = shared()] { self->close_now(); });
  }

  void close_locked() {
    if (closed_) return;
    closed_ = true;
    // Open calls learn that nobody waits for them any more, and queued ones
    // are dropped, before the peer can see the connection end; what they
    // write from here on finds the connection closed.
    session_.reset();
    error_code ignored;
    lowest(socket_).shutdown(tcp::socket::shutdown_both, ignored);
    lowest(socket_).close(ignored);
    clock_.cancel();
    done_ = true;
  }

  void lost(const error_code& ec) {
    if (ec != net::error::eof && ec != net::error::operation_aborted) {
      olv::log::debug(kLog, "connection from {}:{} ended: {}", info_.remote_address, info_.remote_port,
                      ec.message());
    }
    close_locked();
  }

  std::shared_ptr<net::io_context> io_;
  Socket socket_;
  const ServerOptions& options_;
  ConnectionInfo info_;
  std::shared_ptr<MemoryBudget> budget_;
  std::optional<ServerSession> session_;
  std::array<std::uint8_t, kReadSize> read_buffer_;
  Bytes write_buffer_;
  net::steady_timer clock_{*io_};
  std::chrono::steady_clock::time_point began_;
  bool greeted_ = false;
  bool writing_ = false;
  bool closed_ = false;
  bool broken_ = false;
};

ConnectionInfo describe(const tcp::socket& socket, bool tls) {
  ConnectionInfo info;
  info.tls = tls;
  error_code ec;
  if (auto remote = socket.remote_endpoint(ec); !ec) {
    info.remote_address = remote.address().to_string();
    info.remote_port = remote.port();
  }
  if (auto local = socket.local_endpoint(ec); !ec) {
    info.local_address = local.address().to_string();
    info.local_port = local.port();
  }
  return info;
}

}  // namespace

struct Server::Impl {
  ServerOptions options;
  std::uint16_t port = 0;
  std::vector<std::shared_ptr<net::io_context>> loops;
  std::vector<net::executor_work_guard<net::io_context::executor_type>> guards;
  std::vector<std::thread> threads;
  std::optional<tcp::acceptor> acceptor;
  std::optional<net::steady_timer> retry_timer;
  std::optional<ssl::context> tls;
  std::size_t next_loop = 0;

  std::size_t max_connections = 0;
  std::shared_ptr<MemoryBudget> budget;

  std::mutex mutex;
  std::vector<std::weak_ptr<ConnectionBase>> connections;  // in the order they came
  // The list is swept of ended connections when it reaches this size: a
  // weak pointer keeps the whole allocation of its connection (buffers
  // included) until it goes.
  std::size_t sweep_at = 64;
  bool stopped = false;

  // At the cap: the oldest idle connection makes room. False when every
  // connection is busy.
  bool make_room() {
    std::erase_if(connections, [](const auto& c) {
      auto live = c.lock();
      return !live || live->done();
    });
    std::size_t live = 0;
    for (const auto& weak : connections) {
      if (auto c = weak.lock(); c && !c->evicted()) ++live;
    }
    if (live < max_connections) return true;
    for (const auto& weak : connections) {
      if (auto c = weak.lock(); c && !c->evicted() && c->idle()) {
        c->evict();
        return true;
      }
    }
    return false;
  }

  void accept() {
    std::shared_ptr<net::io_context> loop = loops[next_loop++ % loops.size()];
    acceptor->async_accept(*loop, [this, loop](const error_code& ec, tcp::socket socket) {
      if (ec == net::error::operation_aborted || !acceptor->is_open()) return;
      if (ec) {
        // Out of descriptors and the like: try again shortly rather than spin.
        olv::log::warn(kLog, "accept failed: {}", ec.message());
        retry_timer->expires_after(std::chrono::milliseconds(50));
        retry_timer->async_wait([this](const error_code& e) {
          if (!e && acceptor->is_open()) accept();
        });
        return;
      }
      error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      // The accept gives no flag for it: no program the application starts
      // may hold a client's connection.
      ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
      open(loop, std::move(socket));
      accept();
    });
  }

  void open(const std::shared_ptr<net::io_context>& loop, tcp::socket socket) {
    ConnectionInfo info = describe(socket, tls.has_value());
    {
      std::lock_guard lock(mutex);
      if (connections.size() >= max_connections && !make_room()) {
        olv::log::warn(kLog, "all {} connections are busy: refusing the one from {}:{}", max_connections,
                       info.remote_address, info.remote_port);
        error_code ignored;
        socket.close(ignored);
        return;
      }
    }
    std::shared_ptr<ConnectionBase> connection;
    if (tls) {
      connection = std::make_shared<Connection<TlsStream>>(loop, TlsStream(std::move(socket), *tls), options,
                                                           std::move(info), budget);
    } else {
      connection =
          std::make_shared<Connection<tcp::socket>>(loop, std::move(socket), options, std::move(info), budget);
    }
    {
      std::lock_guard lock(mutex);
      if (connections.size() >= sweep_at) {
        std::erase_if(connections, [](const auto& c) {
          auto live = c.lock();
          return !live || live->done();
        });
        sweep_at = std::max<std::size_t>(64, 2 * connections.size());
      }
      connections.push_back(connection);
    }
    net::post(*loop, [connection] { connection->begin(); });
  }

  std::vector<std::shared_ptr<ConnectionBase>> live_connections() {
    std::lock_guard lock(mutex);
    std::vector<std::shared_ptr<ConnectionBase>> out;
    for (const auto& weak : connections) {
      if (auto c = weak.lock(); c && !c->done()) out.push_back(std::move(c));
    }
    return out;
  }
};

std::expected<std::unique_ptr<Server>, std::string> Server::start(Listener listener, ServerOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->port = listener.port();
  impl->max_connections = impl->options.max_connections;
  impl->budget = std::make_shared<MemoryBudget>(impl->options.memory_budget, impl->options.memory_drained);
  if (impl->max_connections == 0) {
    // Room for the server's own files beside its connections.
    rlimit limit{};
    const rlim_t soft = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
    impl->max_connections = soft == RLIM_INFINITY ? 16384 : std::clamp<std::size_t>(soft > 64 ? soft - 64 : 16, 16, 16384);
  }
  std::size_t threads = impl->options.io_threads;
  if (threads == 0) threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
  for (std::size_t i = 0; i < threads; ++i) {
    impl->loops.push_back(std::make_shared<net::io_context>(1));
    impl->guards.push_back(net::make_work_guard(*impl->loops.back()));
  }
  if (impl->options.tls) {
    try {
      ssl::context ctx(ssl::context::tls_server);
      ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                      ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
      const auto& tls = *impl->options.tls;
      ctx.use_certificate_chain(net::buffer(tls.certificate_chain_pem));
      ctx.use_private_key(net::buffer(tls.private_key_pem), ssl::context::pem);
      SSL_CTX_set_alpn_select_cb(ctx.native_handle(), &select_h2, nullptr);
      impl->tls.emplace(std::move(ctx));
    } catch (const std::exception& e) {
      return std::unexpected(std::string("TLS set-up failed: ") + e.what());
    }
  }
  error_code ec;
  impl->acceptor.emplace(*impl->loops[0]);
  const int fd = listener.release();
  impl->acceptor->assign(listener.is_v6() ? tcp::v6() : tcp::v4(), fd, ec);
  if (ec) {
    ::close(fd);
    return std::unexpected("cannot serve on the listener: " + ec.message());
  }
  impl->retry_timer.emplace(*impl->loops[0]);
  impl->accept();
  for (auto& loop : impl->loops) {
    try {
      impl->threads.emplace_back([io = loop.get()] { io->run(); });
    } catch (const std::system_error& e) {
      // The system starts no more threads: what started stops again.
      for (auto& running : impl->loops) running->stop();
      for (auto& t : impl->threads) t.join();
      return std::unexpected(std::string("cannot start the server's threads: ") + e.what());
    }
  }
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { stop(); }

std::uint16_t Server::port() const { return impl_->port; }

void Server::stop(std::chrono::milliseconds grace) {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopped) return;
    impl_->stopped = true;
  }
  Impl& impl = *impl_;
  net::post(*impl.loops[0], [&impl] {
    error_code ignored;
    impl.acceptor->close(ignored);
    impl.retry_timer->cancel();
  });
  // GOAWAY everywhere; each connection closes once its open calls are done.
  for (auto& c : impl.live_connections()) c->post([](ServerSession& s) { s.shut_down(); });
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (!impl.live_connections().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (auto& guard : impl.guards) guard.reset();
  for (auto& loop : impl.loops) loop->stop();
  for (auto& t : impl.threads) t.join();
  // The loops are stopped: what is left is closed from here, and what
  // was queued for it is dropped.
  std::vector<std::shared_ptr<ConnectionBase>> left;
  {
    std::lock_guard lock(impl.mutex);
    for (const auto& weak : impl.connections) {
      if (auto c = weak.lock()) left.push_back(std::move(c));
    }
    impl.connections.clear();
  }
  for (auto& c : left) {
    c->retire();
    c->close_now();
  }
  left.clear();
  impl.acceptor.reset();
  impl.retry_timer.reset();
  for (auto& loop : impl.loops) {
    loop->restart();
    loop->poll();
  }
}

}  // namespace olv_dashboard::transport
