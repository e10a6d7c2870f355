#include "src/local_dashboard_server/artifact_server.h"

#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>

#include "src/local_dashboard_server/artifact_response.h"

namespace olv::local_dashboard_server {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;

// A client gets this long to send a request, and to take each piece of an
// answer; one that stalls longer loses its connection, so it cannot hold up
// the requests queued behind it for good.
constexpr auto kIoTimeout = std::chrono::seconds(30);
constexpr int kSendTimeoutMs = 30'000;
// Request bodies are read and dropped (no request needs one).
constexpr std::uint64_t kBodyLimit = 1024 * 1024;
// Files leave in pieces of this size straight from the descriptor, so serving
// a model of many gigabytes takes no memory of its own.
constexpr std::size_t kPiece = 4 * 1024 * 1024;

struct Server;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Server& server, tcp::socket socket) : server_(server), stream_(std::move(socket)) {}
  void read();
  void close();
  int native() { return stream_.socket().native_handle(); }

 private:
  void on_read(beast::error_code ec);
  Server& server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
};

struct Job {
  std::shared_ptr<Connection> connection;
  std::string method;
  std::string target;
  unsigned version = 11;
  bool keep_alive = false;
};

struct Server {
  std::filesystem::path root;
  net::io_context io{1};
  tcp::acceptor acceptor{io};
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Job> jobs;
};

void Connection::read() {
  parser_.emplace();
  parser_->body_limit(kBodyLimit);
  stream_.expires_after(kIoTimeout);
  bhttp::async_read(stream_, buffer_, *parser_,
                    [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
}

void Connection::on_read(beast::error_code ec) {
  if (ec) return close();
  // The answer is written by the request thread; nothing of this connection
  // runs here until it hands the connection back.
  stream_.expires_never();
  const auto& request = parser_->get();
  Job job{shared_from_this(), std::string(request.method_string()), std::string(request.target()),
          request.version(), request.keep_alive()};
  parser_.reset();
  {
    std::lock_guard lock(server_.mutex);
    server_.jobs.push_back(std::move(job));
  }
  server_.ready.notify_one();
}

void Connection::close() {
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream_.close();
}

// Waits until the socket takes more bytes; false on time-out or error.
bool wait_writable(int fd) {
  pollfd p{fd, POLLOUT, 0};
  for (;;) {
    const int n = ::poll(&p, 1, kSendTimeoutMs);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 && (p.revents & POLLOUT) != 0;
  }
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_writable(fd)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Sends `size` bytes of the file; false when the client went away or the file
// ended early (it shrank: the connection is then closed short of the length
// announced, never padded).
bool send_file(int socket, int file, std::uint64_t size) {
  off_t offset = 0;
  while (static_cast<std::uint64_t>(offset) < size) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size - offset));
    const ssize_t n = ::sendfile(socket, file, &offset, want);
    if (n > 0) continue;
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!wait_writable(socket)) return false;
      continue;
    }
    return false;
  }
  return true;
}

template <class Message>
std::string header_bytes(const Message& message) {
  std::ostringstream out;
  out << message.base();
  return std::move(out).str();
}

// One request, answered on the request thread. True when the connection can
// take the next request.
bool answer(const Server& server, const Job& job) {
  const int socket = job.connection->native();
  ArtifactAnswer decided = read_local_artifact_response(job.method, job.target, server.root);
  if (auto* error = std::get_if<ArtifactError>(&decided)) {
    bhttp::response<bhttp::empty_body> res;
    res.version(job.version);
    res.result(error->status);
    res.set(bhttp::field::content_type, kArtifactErrorContentType);
    res.content_length(error->text.size());
    res.keep_alive(job.keep_alive);
    // A HEAD answer announces the text's length without sending it.
    const bool head = job.method == "HEAD";
    return send_all(socket, header_bytes(res) + (head ? std::string() : error->text)) && job.keep_alive;
  }
  const auto& file = std::get<ArtifactFile>(decided);
  bhttp::response<bhttp::empty_body> res;
  res.version(job.version);
  res.result(bhttp::status::ok);
  res.set(bhttp::field::content_type, kArtifactContentType);
  res.content_length(file.size);
  res.keep_alive(job.keep_alive);
  if (!send_all(socket, header_bytes(res))) return false;
  if (file.fd.get() >= 0 && !send_file(socket, file.fd.get(), file.size)) return false;
  return job.keep_alive;
}

void request_loop(Server& server) {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(server.mutex);
      server.ready.wait(lock, [&] { return !server.jobs.empty(); });
      job = std::move(server.jobs.front());
      server.jobs.pop_front();
    }
    bool again = false;
    try {
      again = answer(server, job);
    } catch (...) {
      // One failed answer must not end the loop.
    }
    net::post(server.io, [connection = std::move(job.connection), again] {
      if (again) {
        connection->read();
      } else {
        connection->close();
      }
    });
  }
}

void accept(Server& server) {
  server.acceptor.async_accept([&server](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      // Out of descriptors, say: try again shortly instead of spinning.
      auto timer = std::make_shared<net::steady_timer>(server.io, std::chrono::milliseconds(50));
      timer->async_wait([&server, timer](beast::error_code) { accept(server); });
      return;
    }
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::make_shared<Connection>(server, std::move(socket))->read();
    accept(server);
  });
}

}  // namespace

std::expected<std::string, std::string> start_local_artifact_download_server(std::filesystem::path root) {
  std::error_code made;
  std::filesystem::create_directories(root, made);
  if (made) return std::unexpected(made.message());

  // Lives as long as the process: its threads are never joined.
  auto server = std::make_unique<Server>();
  server->root = std::move(root);
  beast::error_code ec;
  const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), 0);
  server->acceptor.open(endpoint.protocol(), ec);
  if (!ec) server->acceptor.bind(endpoint, ec);
  if (!ec) server->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected("server bind failed: " + ec.message());
  const tcp::endpoint bound = server->acceptor.local_endpoint(ec);
  if (ec) return std::unexpected(std::string("failed to resolve local artifact server ip address"));
  const auto port = bound.port();

  Server* running = server.get();
  try {
    std::thread([running] { request_loop(*running); }).detach();
  } catch (const std::system_error&) {
    return std::unexpected(std::string("failed to spawn thread"));
  }
  // The request loop holds the server now, so it may no longer go away.
  server.release();
  accept(*running);
  try {
    std::thread([running] {
      for (;;) {
        try {
          running->io.run();
        } catch (...) {
          // A failed read must not end the server; the loop goes on.
        }
        running->io.restart();
      }
    }).detach();
  } catch (const std::system_error&) {
    beast::error_code ignored;
    running->acceptor.close(ignored);
    return std::unexpected(std::string("failed to spawn thread"));
  }
  return "http://127.0.0.1:" + std::to_string(port);
}

}  // namespace olv::local_dashboard_server
