#include "platform/http_server/server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <algorithm>
#include <cerrno>
#include <list>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/log/log.h"
#include "platform/os/sigpipe.h"

namespace olv::http_server {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

// Request bodies are read and dropped: no answer depends on one.
constexpr std::uint64_t kRequestBodyLimit = 1024 * 1024;
// The request line and the header fields together.
constexpr std::uint32_t kHeadLimit = 8 * 1024;
// What is read and dropped of a refused request before its connection closes.
constexpr std::uint64_t kDrainLimit = 1024 * 1024;
constexpr std::size_t kReadPiece = 4096;
// Files leave in pieces of at most this size straight from the descriptor, so
// an answer of many gigabytes takes no memory of its own.
constexpr std::size_t kFilePiece = 4 * 1024 * 1024;

std::string errno_text(int error) { return std::system_category().message(error); }

class Connection;

struct Server {
  Server(Handler h, Options o) : handler(std::move(h)), options(std::move(o)) {}

  Handler handler;
  Options options;
  std::uint16_t port = 0;
  net::io_context io{1};
  net::executor_work_guard<net::io_context::executor_type> work = net::make_work_guard(io);
  tcp::acceptor acceptor{io};
  net::steady_timer accept_retry{io};
  net::steady_timer sweep{io};
  bool sweeping = false;
  // Every open connection, oldest first, for the time-out sweep and the
  // bound; and those waiting for their next request, idle longest first.
  // Touched on the serving thread only.
  std::list<Connection*> connections;
  std::list<Connection*> idle;
};

std::size_t default_max_connections() {
  rlimit limit{};
  const std::uint64_t files = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(files / 8, 16, 1024));
}

void arm_sweep(Server& server);

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Server& server, tcp::socket socket)
      : server_(server),
        socket_(std::move(socket)),
        entry_(server.connections.insert(server.connections.end(), this)),
        idle_entry_(server.idle.end()) {}
  ~Connection() { close(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void start() {
    arm_sweep(server_);
    read();
  }

  bool late(Clock::time_point now) const { return now >= deadline_; }

  void close() {
    if (closed_) return;
    closed_ = true;
    busy();
    server_.connections.erase(entry_);
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    response_ = {};
  }

 private:
  void extend_deadline() { deadline_ = Clock::now() + server_.options.io_timeout; }

  // Waiting for a request that has not begun.
  void idle() {
    if (idle_entry_ == server_.idle.end()) idle_entry_ = server_.idle.insert(server_.idle.end(), this);
  }
  void busy() {
    if (idle_entry_ == server_.idle.end()) return;
    server_.idle.erase(idle_entry_);
    idle_entry_ = server_.idle.end();
  }

  void read() {
    parser_.emplace();
    parser_->body_limit(kRequestBodyLimit);
    parser_->header_limit(kHeadLimit);
    extend_deadline();
    if (buffer_.size() == 0) idle();
    receive();
  }

  // Parses what has arrived (pipelined requests first) and reads more until
  // the request is whole.
  void receive() {
    while (buffer_.size() > 0) {
      beast::error_code ec;
      const std::size_t used = parser_->put(buffer_.data(), ec);
      buffer_.consume(used);
      if (ec == bhttp::error::header_limit) return refuse_head();
      if (ec && ec != bhttp::error::need_more) return close();
      if (parser_->is_done()) return on_request();
      if (used == 0) break;
    }
    // A read rather than a wait for readiness: it tries the socket at once,
    // and waits without re-arming the descriptor.
    socket_.async_read_some(buffer_.prepare(kReadPiece),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              if (ec || self->closed_) return self->close();
                              self->busy();
                              self->buffer_.commit(n);
                              self->receive();
                            });
  }

  void on_request() {
    const auto& message = parser_->get();
    keep_alive_ = message.keep_alive();
    const bool head_only = message.method() == bhttp::verb::head;
    const Request request{message.method_string(), message.target(), message[bhttp::field::host], server_.port};
    try {
      response_ = server_.handler(request);
    } catch (const std::exception& e) {
      log::error(server_.options.log_target, "request handler failed for {} {}: {}", request.method, request.target,
                 e.what());
      return close();
    } catch (...) {
      log::error(server_.options.log_target, "request handler failed for {} {}", request.method, request.target);
      return close();
    }
    prepare(message.version(), head_only);
    parser_.reset();
    send();
  }

  // The head in the form the clients of these servers have always received:
  // the handler's headers, the length, and "Connection" only where the
  // version's default does not hold.
  void prepare(unsigned version, bool head_only) {
    std::uint64_t length = 0;
    memory_ = {};
    file_ = -1;
    if (auto* owned = std::get_if<std::string>(&response_.body)) {
      memory_ = *owned;
      length = owned->size();
    } else if (auto* view = std::get_if<std::string_view>(&response_.body)) {
      memory_ = *view;
      length = view->size();
    } else {
      auto& file = std::get<FileBody>(response_.body);
      length = file.size;
      file_ = file.fd.get();
      // Nothing to stream the promised bytes from: the connection ends after
      // the head.
      if (file_ < 0 && length > 0 && !head_only) keep_alive_ = false;
    }
    if (head_only) {
      memory_ = {};
      file_ = -1;
    }
    file_offset_ = 0;
    file_size_ = file_ >= 0 ? length : 0;

    head_.clear();
    head_ += "HTTP/";
    head_ += std::to_string(version / 10);
    head_ += '.';
    head_ += std::to_string(version % 10);
    head_ += ' ';
    head_ += std::to_string(response_.status);
    head_ += ' ';
    head_ += bhttp::obsolete_reason(bhttp::int_to_status(response_.status));
    head_ += "\r\n";
    for (const auto& [name, value] : response_.headers) {
      head_ += name;
      head_ += ": ";
      head_ += value;
      head_ += "\r\n";
    }
    head_ += "Content-Length: ";
    head_ += std::to_string(length);
    head_ += "\r\n";
    if (version >= 11 && !keep_alive_) head_ += "Connection: close\r\n";
    if (version < 11 && keep_alive_) head_ += "Connection: keep-alive\r\n";
    head_ += "\r\n";
    head_sent_ = 0;
  }

  // Pushes the answer out as far as the socket takes it; waits for room and
  // comes back when it is full.
  void send() {
    const int socket = socket_.native_handle();
    for (;;) {
      const std::size_t head_left = head_.size() - head_sent_;
      if (head_left > 0 || !memory_.empty()) {
        iovec parts[2];
        int count = 0;
        if (head_left > 0) parts[count++] = {head_.data() + head_sent_, head_left};
        if (!memory_.empty()) parts[count++] = {const_cast<char*>(memory_.data()), memory_.size()};
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = static_cast<std::size_t>(count);
        const int more = file_offset_ < static_cast<off_t>(file_size_) ? MSG_MORE : 0;
        const ssize_t n = ::sendmsg(socket, &message, MSG_NOSIGNAL | more);
        if (n < 0) return failed_write(errno);
        std::size_t sent = static_cast<std::size_t>(n);
        const std::size_t from_head = std::min(sent, head_left);
        head_sent_ += from_head;
        memory_.remove_prefix(sent - from_head);
        extend_deadline();
        continue;
      }
      if (static_cast<std::uint64_t>(file_offset_) < file_size_) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kFilePiece, file_size_ - file_offset_));
        const ssize_t n = ::sendfile(socket, file_, &file_offset_, want);
        // None sent: the file shrank, and the length announced cannot be met.
        if (n == 0) return close();
        if (n < 0) return failed_write(errno);
        extend_deadline();
        continue;
      }
      break;
    }
    response_ = {};
    if (closed_) return;
    if (draining_) {
      beast::error_code ignored;
      socket_.shutdown(tcp::socket::shutdown_send, ignored);
      extend_deadline();
      return drain();
    }
    if (keep_alive_) return read();
    close();
  }

  // 431 for a head past the limit, then the connection ends.
  void refuse_head() {
    parser_.reset();
    buffer_.consume(buffer_.size());
    response_ = {431, {{"Content-Type", "text/plain; charset=utf-8"}}, std::string_view("request header fields too large")};
    keep_alive_ = false;
    draining_ = true;
    prepare(11, false);
    send();
  }

  // After an answer that ends a request early the client may still be
  // sending: its bytes are read and dropped (up to a bound, within the
  // time-out) until it closes, since a close with unread bytes would reset
  // the connection before the client has read the answer.
  void drain() {
    socket_.async_read_some(buffer_.prepare(kReadPiece), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      if (ec || self->closed_) return self->close();
      self->drained_ += n;
      if (self->drained_ > kDrainLimit) return self->close();
      self->buffer_.commit(n);
      self->buffer_.consume(self->buffer_.size());
      self->drain();
    });
  }

  void failed_write(int error) {
    if (error == EINTR) return send();
    if (error != EAGAIN && error != EWOULDBLOCK) return close();  // the client went away, say
    socket_.async_wait(tcp::socket::wait_write, [self = shared_from_this()](beast::error_code ec) {
      if (ec || self->closed_) return self->close();
      self->send();
    });
  }

  Server& server_;
  tcp::socket socket_;
  std::list<Connection*>::iterator entry_;
  std::list<Connection*>::iterator idle_entry_;  // server_.idle.end() while not idle
  Clock::time_point deadline_ = Clock::now();
  bool closed_ = false;
  bool draining_ = false;
  std::uint64_t drained_ = 0;

  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;

  // The answer going out.
  Response response_;
  bool keep_alive_ = false;
  std::string head_;
  std::size_t head_sent_ = 0;
  std::string_view memory_;  // what is left of an in-memory body
  int file_ = -1;            // owned by response_
  off_t file_offset_ = 0;
  std::uint64_t file_size_ = 0;
};

// Closes the connections whose client let its time-out pass. Runs while there
// are connections, a few times per time-out.
void arm_sweep(Server& server) {
  if (server.sweeping) return;
  server.sweeping = true;
  const auto period = std::clamp<std::chrono::milliseconds>(server.options.io_timeout / 4, std::chrono::milliseconds(10),
                                                            std::chrono::seconds(1));
  server.sweep.expires_after(period);
  server.sweep.async_wait([&server](beast::error_code ec) {
    server.sweeping = false;
    if (ec) return;
    const auto now = Clock::now();
    std::vector<std::shared_ptr<Connection>> late;
    for (Connection* c : server.connections) {
      if (!c->late(now)) continue;
      if (auto held = c->weak_from_this().lock()) late.push_back(std::move(held));
    }
    for (auto& c : late) c->close();
    if (!server.connections.empty()) arm_sweep(server);
  });
}

// Closes the connection idle longest, or the oldest when none is idle;
// false when there is none.
bool close_one(Server& server) {
  if (server.connections.empty()) return false;
  Connection* victim = server.idle.empty() ? server.connections.front() : server.idle.front();
  // Its pending operations end with the close; the object lives until then.
  auto held = victim->weak_from_this().lock();
  victim->close();
  return true;
}

void accept(Server& server) {
  server.acceptor.async_wait(tcp::acceptor::wait_read, [&server](beast::error_code ec) {
    for (;;) {
      if (ec) break;
      const int fd = ::accept4(server.acceptor.native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return accept(server);
        // Out of descriptors: an idle connection of ours makes room.
        if ((errno == EMFILE || errno == ENFILE) && !server.idle.empty() && close_one(server)) continue;
        break;
      }
      while (server.connections.size() >= server.options.max_connections && close_one(server)) {
      }
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      tcp::socket socket(server.io);
      beast::error_code assigned;
      socket.assign(tcp::v4(), fd, assigned);
      if (assigned) {
        ::close(fd);
        continue;
      }
      std::make_shared<Connection>(server, std::move(socket))->start();
    }
    // Out of descriptors, say: try again shortly instead of spinning.
    server.accept_retry.expires_after(std::chrono::milliseconds(50));
    server.accept_retry.async_wait([&server](beast::error_code) { accept(server); });
  });
}

void run(Server& server) {
  // A client that went away makes a write fail with EPIPE; the signal that
  // comes with it is held back here whatever the program set.
  os::block_sigpipe_on_this_thread();
  for (;;) {
    try {
      server.io.run();
    } catch (const std::exception& e) {
      log::error(server.options.log_target, "serving loop failed: {}", e.what());
    } catch (...) {
      log::error(server.options.log_target, "serving loop failed");
    }
    server.io.restart();
  }
}

}  // namespace

std::expected<std::uint16_t, StartError> serve_loopback(Handler handler, Options options) {
  using Kind = StartError::Kind;
  os::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!listener) return std::unexpected(StartError{Kind::bind, errno_text(errno)});
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), SOMAXCONN) != 0) {
    return std::unexpected(StartError{Kind::bind, errno_text(errno)});
  }
  sockaddr_storage bound{};
  socklen_t bound_size = sizeof bound;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&bound), &bound_size) != 0) {
    return std::unexpected(StartError{Kind::address, errno_text(errno)});
  }
  if (bound.ss_family != AF_INET) return std::unexpected(StartError{Kind::address, "not an IP socket"});
  const std::uint16_t port = ntohs(reinterpret_cast<const sockaddr_in&>(bound).sin_port);

  // Lives as long as the process: the serving thread is never joined.
  if (options.max_connections == 0) options.max_connections = default_max_connections();
  auto server = std::make_unique<Server>(std::move(handler), std::move(options));
  server->port = port;
  beast::error_code ec;
  server->acceptor.assign(tcp::v4(), listener.get(), ec);
  if (ec) return std::unexpected(StartError{Kind::bind, ec.message()});
  listener.release();
  accept(*server);
  Server* running = server.get();
  try {
    std::thread([running] { run(*running); }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(StartError{Kind::thread, e.code().message()});
  }
  server.release();
  return port;
}

}  // namespace olv::http_server
