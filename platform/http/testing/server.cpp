/*
 * Runs a blocking HTTP/1.1 server with one accepting thread and one thread per connection. A
 * connection thread reads a request, records it, wakes waiters, picks a handler under the lock,
 * runs it outside the lock and writes the reply, and repeats while keep-alive holds. Impl::mutex
 * guards the routes, the recorded requests, the connection list and the stopping flag. stop() sets
 * that flag first, then wakes whatever is blocked, and joins the threads last.
 */
#include "platform/http/testing/server.h"

#include <sys/socket.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace olv::http::testing {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;

struct Connection {
  explicit Connection(tcp::socket s) : socket(std::move(s)) {}
  tcp::socket socket;
  std::mutex mutex;  // closing the socket vs. stop() shutting it down
  bool closed = false;
  // Set last by the connection's thread and polled by the accept loop without taking this
  // connection's mutex, hence atomic.
  std::atomic<bool> finished{false};
  std::thread thread;
};

template <class Message>
void copy_headers(const Headers& from, Message& to) {
  // insert keeps repeated names as separate header lines, where set would replace the earlier one.
  for (const auto& [name, value] : from) to.insert(name, value);
}

bool has_no_body(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

}  // namespace

struct TestServer::Impl {
  net::io_context io;
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::thread accept_thread;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;  // a request arrived, or stopping
  bool stopping = false;
  std::map<std::pair<std::string, std::string>, Handler> routes;
  Handler fallback;
  std::vector<ServerRequest> seen;
  // Held by pointer so that a Connection keeps its address while its thread works on a reference
  // to it.
  std::list<std::unique_ptr<Connection>> connections;

  // Sends body pieces for a streaming reply. A failure is sticky: after the first one, write and
  // sleep return false without touching the socket or waiting.
  class Writer final : public StreamWriter {
   public:
    Writer(Impl& server, tcp::socket& socket, bool chunked) : server_(server), socket_(socket), chunked_(chunked) {}

    bool write(std::string_view data) override {
      if (failed_) return false;
      if (data.empty()) return true;  // an empty chunk would end the body
      beast::error_code ec;
      if (chunked_)
        net::write(socket_, bhttp::make_chunk(net::buffer(data.data(), data.size())), ec);
      else
        net::write(socket_, net::buffer(data.data(), data.size()), ec);
      if (ec) failed_ = true;
      // Counts body bytes without chunk framing, so respond can compare the total with the
      // declared Content-Length.
      written_ += data.size();
      return !failed_;
    }

    bool sleep(std::chrono::milliseconds duration) override { return !failed_ && server_.pause(duration); }

    bool failed() const { return failed_; }
    void fail() { failed_ = true; }
    std::uint64_t written() const { return written_; }

   private:
    Impl& server_;
    tcp::socket& socket_;
    bool chunked_;
    bool failed_ = false;
    std::uint64_t written_ = 0;
  };

  bool is_stopping() const {
    std::lock_guard lock(mutex);
    return stopping;
  }

  // Sleeps; false when woken by stop().
  bool pause(std::chrono::milliseconds duration) const {
    std::unique_lock lock(mutex);
    // The condition variable is also notified for each new request; the predicate keeps such wakes
    // from cutting the pause short.
    changed.wait_for(lock, duration, [&] { return stopping; });
    return !stopping;
  }

  void accept_loop() {
    for (;;) {
      tcp::socket socket(io);
      beast::error_code ec;
      acceptor.accept(socket, ec);
      // Taken after accept returns, so the lock is not held while waiting for a client. A socket
      // accepted during a stop is closed by going out of scope.
      std::unique_lock lock(mutex);
      if (stopping) return;
      if (ec) {  // e.g. out of descriptors: do not spin
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      // Collects ended connections before adding a new one. The join is brief and cannot deadlock
      // under this lock, because a thread sets finished as its last step and takes no server lock
      // afterwards.
      std::erase_if(connections, [](const std::unique_ptr<Connection>& c) {
        if (!c->finished) return false;
        c->thread.join();
        return true;
      });
      auto connection = std::make_unique<Connection>(std::move(socket));
      Connection& c = *connection;
      // Stored before its thread starts; moving the pointer does not move the object, so c stays
      // valid.
      connections.push_back(std::move(connection));
      c.thread = std::thread([this, &c] { serve(c); });
    }
  }

  void serve(Connection& c) {
    // Lives across requests because a read may take in bytes of the next request, which the next
    // pass must still find.
    beast::flat_buffer buffer;
    for (;;) {
      beast::error_code ec;
      // A parser handles a single message, so each pass makes a new one.
      bhttp::request_parser<bhttp::string_body> parser;
      // Lifts the library's default limit on request bodies, which large uploads would exceed.
      parser.body_limit(std::numeric_limits<std::uint64_t>::max());
      bhttp::read_header(c.socket, buffer, parser, ec);
      if (ec) break;
      // Such a client holds its body back until it sees the interim answer, so the header is read
      // on its own first.
      if (iequals(parser.get()[bhttp::field::expect], "100-continue")) {
        bhttp::response<bhttp::empty_body> go_on{bhttp::status::continue_, parser.get().version()};
        bhttp::write(c.socket, go_on, ec);
        if (ec) break;
      }
      bhttp::read(c.socket, buffer, parser, ec);
      if (ec) break;
      auto message = parser.release();

      ServerRequest request;
      request.method = std::string(message.method_string());
      request.target = std::string(message.target());
      // Without a '?', find gives npos and the whole target is the path; "/a?x=1" gives "/a".
      request.path = request.target.substr(0, request.target.find('?'));
      for (const auto& field : message)
        request.headers.add(std::string(field.name_string()), std::string(field.value()));
      request.body = std::move(message.body());
      {
        // Recorded before the handler runs, so wait_for_requests can return while the reply is
        // still being produced.
        std::lock_guard lock(mutex);
        seen.push_back(request);
      }
      changed.notify_all();

      Reply reply = dispatch(request);
      bool keep = message.keep_alive() && !is_stopping();
      if (!respond(c.socket, message.version(), request.method == "HEAD", reply, keep) || !keep) break;
    }
    // Closing and setting closed happen under the lock that stop() takes, so stop() cannot shut
    // down a descriptor that was already released.
    std::lock_guard lock(c.mutex);
    beast::error_code ignored;
    c.socket.shutdown(tcp::socket::shutdown_send, ignored);
    c.socket.close(ignored);
    c.closed = true;
    c.finished = true;
  }

  Reply dispatch(const ServerRequest& request) {
    Handler handler;
    {
      std::lock_guard lock(mutex);
      auto it = routes.find({request.method, request.path});
      if (it == routes.end() && request.method == "HEAD") it = routes.find({"GET", request.path});
      // Copied so that the handler runs without the lock. Slow handlers then don't block each
      // other, and replacing a route leaves a running call intact.
      handler = it != routes.end() ? it->second : fallback;
    }
    // Reached when no route matched and no fallback is registered; an empty std::function tests as
    // false.
    if (!handler) return Reply::text("not found", 404);
    try {
      return handler(request);
    } catch (const std::exception& e) {
      return Reply::text(std::string("handler failed: ") + e.what(), 500);
    } catch (...) {
      return Reply::text("handler failed", 500);
    }
  }

  // Sends the reply; false when the connection must close.
  bool respond(tcp::socket& socket, unsigned version, bool head_only, Reply& reply, bool keep) {
    beast::error_code ec;
    const bool bodiless = head_only || has_no_body(reply.status);
    if (!reply.stream) {
      bhttp::response<bhttp::string_body> res;
      res.version(version);
      res.result(static_cast<unsigned>(reply.status));
      copy_headers(reply.headers, res);
      // Also applies to HEAD, which thereby announces the length the GET body would have. A length
      // the handler added itself is kept.
      if (!has_no_body(reply.status) && !reply.headers.contains("Content-Length"))
        res.content_length(reply.body.size());
      res.keep_alive(keep);
      if (bodiless) {
        bhttp::response_serializer<bhttp::string_body> serializer{res};
        bhttp::write_header(socket, serializer, ec);
      } else {
        res.body() = std::move(reply.body);
        bhttp::write(socket, res, ec);
      }
      return !ec;
    }

    // Without a declared length the client can find the end of the body only through chunk
    // framing.
    const bool chunked = !reply.content_length;
    bhttp::response<bhttp::empty_body> res;
    res.version(version);
    res.result(static_cast<unsigned>(reply.status));
    copy_headers(reply.headers, res);
    if (chunked)
      res.chunked(true);
    else
      res.content_length(*reply.content_length);
    res.keep_alive(keep);
    bhttp::response_serializer<bhttp::empty_body> serializer{res};
    bhttp::write_header(socket, serializer, ec);
    if (ec) return false;
    // The producer is not run for HEAD or a bodiless status, so even an endless stream is answered
    // at once.
    if (bodiless) return true;

    Writer writer(*this, socket, chunked);
    try {
      reply.stream(writer);
    } catch (...) {
      writer.fail();  // the body is cut short; closing tells the client
    }
    // A stop cuts the body short rather than ending it cleanly.
    if (writer.failed() || is_stopping()) return false;
    if (chunked) {
      // The zero-length chunk marks a complete body; leaving it out is how a failed or stopped
      // stream shows as cut short.
      net::write(socket, bhttp::make_chunk_last(), ec);
      return !ec;
    }
    // Any mismatch closes the connection, since the client could not tell where the next reply
    // begins: 40 bytes written of 100 declared gives false.
    return writer.written() == *reply.content_length;
  }
};

// Each setup step runs only if the earlier ones succeeded, and a failure aborts the process. The
// accept thread starts last, once the acceptor listens and port is known, so port can later be
// read without the lock.
TestServer::TestServer() : impl_(std::make_unique<Impl>()) {
  beast::error_code ec;
  const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl_->acceptor.bind(endpoint, ec);
  if (!ec) impl_->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (!ec) impl_->port = impl_->acceptor.local_endpoint(ec).port();
  if (ec) {
    std::fprintf(stderr, "TestServer: cannot listen on 127.0.0.1: %s\n", ec.message().c_str());
    std::abort();
  }
  impl_->accept_thread = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

TestServer::~TestServer() { stop(); }

void TestServer::on(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[{std::move(method), std::move(path)}] = std::move(handler);
}

void TestServer::on_any(Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->fallback = std::move(handler);
}

std::uint16_t TestServer::port() const { return impl_->port; }

std::string TestServer::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::string TestServer::url(std::string_view path) const { return base_url() + std::string(path); }

std::vector<ServerRequest> TestServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen;
}

bool TestServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  // Checks the count before waiting, so requests that already arrived satisfy it at once. Gives
  // false on timeout; a stop does not end the wait early.
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->seen.size() >= count; });
}

void TestServer::stop() {
  Impl& s = *impl_;
  {
    std::lock_guard lock(s.mutex);
    s.stopping = true;
  }
  s.changed.notify_all();
  if (s.acceptor.is_open()) ::shutdown(s.acceptor.native_handle(), SHUT_RDWR);  // wakes the blocked accept
  if (s.accept_thread.joinable()) s.accept_thread.join();
  beast::error_code ignored;
  s.acceptor.close(ignored);

  std::list<std::unique_ptr<Connection>> connections;
  {
    std::lock_guard lock(s.mutex);
    // Takes the list out so the joins below run without the server lock, which connection threads
    // still need in order to finish. A second call finds it empty.
    connections.swap(s.connections);
  }
  for (auto& c : connections) {
    std::lock_guard lock(c->mutex);
    if (!c->closed) ::shutdown(c->socket.native_handle(), SHUT_RDWR);  // wakes a blocked read
  }
  // Joining starts after every socket was shut down, so the connections wind down in parallel
  // rather than one after another.
  for (auto& c : connections) c->thread.join();
}

}  // namespace olv::http::testing
