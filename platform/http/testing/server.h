#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/headers.h"

namespace olv::http::testing {

// A request as the server received it.
struct ServerRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // target without the query
  Headers headers;
  std::string body;
};

// Given to streaming replies; both calls return false once the peer is gone or
// the server is stopping, and the producer should then return.
class StreamWriter {
 public:
  virtual ~StreamWriter() = default;
  virtual bool write(std::string_view data) = 0;
  // Waits, waking early when the server stops.
  virtual bool sleep(std::chrono::milliseconds duration) = 0;
};

struct Reply {
  int status = 200;
  Headers headers;
  std::string body;
  // When set, the body is produced by this function instead: sent chunked, or
  // as raw bytes after the given Content-Length (a producer writing less than
  // it declared makes the server close the connection early).
  std::function<void(StreamWriter&)> stream;
  std::optional<std::uint64_t> content_length;

  static Reply text(std::string body, int status = 200, std::string_view content_type = "text/plain");
  static Reply redirect(std::string location, int status = 302);
  // Chunked body: the parts in order, with a pause before each one.
  static Reply chunked(std::vector<std::string> parts, std::chrono::milliseconds gap = {});
  // The bytes as a file server would send them: with honour_range, a single
  // "bytes=" range gives 206 with Content-Range (416 when unsatisfiable);
  // without it the Range header is ignored and the whole content comes back.
  static Reply content(const ServerRequest& request, std::string data, bool honour_range = true);
  // The body gzip-compressed, with "Content-Encoding: gzip", whatever the
  // request accepted (as a misconfigured server sends it).
  static Reply gzipped(std::string_view body, std::string_view content_type);
};

// Handlers run on the connection's own thread, several at once.
using Handler = std::function<Reply(const ServerRequest&)>;

// HTTP/1.1 server on 127.0.0.1 at a port the system chose, serving until
// stop() or destruction. Each connection has its own thread, with keep-alive.
// A HEAD without its own handler is answered by the GET handler's head.
// Unmatched requests get 404.
class TestServer {
 public:
  TestServer();
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Exact method and path (query ignored); a later registration replaces.
  void on(std::string method, std::string path, Handler handler);
  // For everything no route matches.
  void on_any(Handler handler);

  std::uint16_t port() const;
  std::string base_url() const;           // "http://127.0.0.1:<port>"
  std::string url(std::string_view path) const;  // base_url() + path

  // Every request received so far, in arrival order.
  std::vector<ServerRequest> requests() const;
  // Waits until at least count requests have arrived.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;

  // Closes the listener and every connection, ends streaming replies and joins
  // all threads. Idempotent.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace olv::http::testing
