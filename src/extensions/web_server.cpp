#include "src/extensions/web_server.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <fmt/format.h>
#include <memory>
#include <thread>

#include "src/extensions/web_routes.h"

namespace olv::extensions {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;

// A client gets this long to send a whole request, and to take an answer.
constexpr auto kIoTimeout = std::chrono::seconds(30);
constexpr std::uint64_t kBodyLimit = 1024 * 1024;

struct Server {
  std::filesystem::path root;
  std::uint16_t port = 0;
  net::io_context io{1};
  tcp::acceptor acceptor{io};
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Server& server, tcp::socket socket) : server_(server), stream_(std::move(socket)) {}

  void read() {
    parser_.emplace();
    parser_->body_limit(kBodyLimit);
    stream_.expires_after(kIoTimeout);
    bhttp::async_read(stream_, buffer_, *parser_,
                      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

 private:
  void on_read(beast::error_code ec) {
    if (ec) return close();
    const auto& request = parser_->get();
    WebResponse answer;
    if (!host_allowed(request[bhttp::field::host], server_.port)) {
      answer = {400, "text/plain; charset=utf-8", "host not allowed", true};
    } else {
      answer = answer_request(server_.root, request.method_string(), request.target());
    }
    const bool head = request.method() == bhttp::verb::head;
    const bool keep = request.keep_alive();
    const unsigned version = request.version();

    auto headers = [&](auto& res) {
      res.version(version);
      res.result(answer.status);
      res.set(bhttp::field::content_type, answer.content_type);
      if (answer.no_store) {
        res.set(bhttp::field::cache_control, "no-store, no-cache, must-revalidate, max-age=0");
        res.set(bhttp::field::pragma, "no-cache");
        res.set(bhttp::field::expires, "0");
      }
      res.content_length(answer.body.size());
      res.keep_alive(keep);
    };
    stream_.expires_after(kIoTimeout);
    auto done = [self = shared_from_this(), keep](beast::error_code ec, std::size_t) {
      // An answer that cannot be sent (the client went away) is dropped.
      if (ec || !keep) return self->close();
      self->read();
    };
    if (head) {
      auto res = std::make_shared<bhttp::response<bhttp::empty_body>>();
      headers(*res);
      bhttp::async_write(stream_, *res, [res, done](beast::error_code ec, std::size_t n) { done(ec, n); });
    } else {
      auto res = std::make_shared<bhttp::response<bhttp::string_body>>();
      headers(*res);
      res->body() = std::move(answer.body);
      bhttp::async_write(stream_, *res, [res, done](beast::error_code ec, std::size_t n) { done(ec, n); });
    }
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  Server& server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
};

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

std::expected<std::string, std::string> start_extension_server(std::filesystem::path root) {
  // Lives as long as the process: the serving thread is never joined.
  auto* server = new Server();
  server->root = std::move(root);
  beast::error_code ec;
  const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), 0);
  server->acceptor.open(endpoint.protocol(), ec);
  if (!ec) server->acceptor.bind(endpoint, ec);
  if (!ec) server->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    std::string reason = ec.message();
    delete server;
    return std::unexpected("server bind failed: " + reason);
  }
  const tcp::endpoint bound = server->acceptor.local_endpoint(ec);
  if (ec) {
    delete server;
    return std::unexpected("failed to resolve extension server ip address; non-ip socket unsupported");
  }
  server->port = bound.port();
  accept(*server);
  std::thread([server] {
    for (;;) {
      try {
        server->io.run();
      } catch (...) {
        // A failed answer must not end the server; the loop goes on.
      }
      server->io.restart();
    }
  }).detach();
  return fmt::format("http://127.0.0.1:{}", server->port);
}

}  // namespace olv::extensions
