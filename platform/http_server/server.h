#pragma once

// The loopback HTTP/1.1 server of the application's small file servers.
//
// It binds 127.0.0.1 on a port the system picks and serves for the life of
// the process on one thread of its own. Connections are served side by side:
// the thread never blocks on a client, so an idle client, one that sends half
// a request or one that stops reading a large answer holds up nobody else.
// Each client gets a time-out to send a whole request and, while an answer
// goes out, to take each next part of it; past it the connection is closed.
// Keep-alive follows the request (HTTP/1.1 unless "Connection: close",
// HTTP/1.0 with "Connection: keep-alive"); pipelined requests are answered in
// order. The connections are bounded: past the bound the one idle longest
// (waiting for its next request) is closed, or the oldest when none is idle,
// so a client that opens many cannot use up the application's descriptors.
// A request head over 8 KiB is answered 431 and its connection closed.
//
// What each request gets is up to a handler. A handler that throws is logged
// and its connection closed; the server goes on.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/os/unique_fd.h"

namespace olv::http_server {

// One request, valid for the handler's call only.
struct Request {
  std::string_view method;  // as sent, case kept
  std::string_view target;  // as sent: path and query, nothing decoded
  std::string_view host;    // the Host header; empty when absent
  std::uint16_t local_port = 0;  // the port this server listens on
};

// A body sent from an open file: `size` bytes from its start, streamed from
// the descriptor. A file that shrinks meanwhile ends the connection short of
// the length announced.
struct FileBody {
  os::UniqueFd fd;  // may stay closed when the answer is for HEAD
  std::uint64_t size = 0;
};

struct Response {
  unsigned status = 200;
  // Sent in this order; "Content-Length" (the body's size) follows them, and
  // then "Connection" where keep-alive needs saying. Nothing else is added.
  std::vector<std::pair<std::string, std::string>> headers;
  // Bytes held by the response, bytes of static storage, or a file. A HEAD
  // request gets the head alone, with the length of this body.
  std::variant<std::string, std::string_view, FileBody> body;
};

using Handler = std::function<Response(const Request&)>;

struct Options {
  // The logger target that failed handlers are reported under.
  std::string log_target = "http_server";
  std::chrono::milliseconds io_timeout = std::chrono::seconds(30);
  // Open connections at most; 0: an eighth of the descriptor limit at the
  // start, between 16 and 1024.
  std::size_t max_connections = 0;
};

struct StartError {
  enum class Kind { bind, address, thread };
  Kind kind;
  std::string reason;  // the system's error text
};

// Binds, starts the serving thread and returns the bound port. The handler
// runs on that thread, one request at a time.
std::expected<std::uint16_t, StartError> serve_loopback(Handler handler, Options options = {});

}  // namespace olv::http_server
