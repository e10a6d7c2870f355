// The seam between the HTTP/2 server and the gRPC services it hosts: one
// request stream comes in as its head and body events, one response goes
// out in chunks. Nothing here knows sockets or the HTTP/2 library.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "olv_dashboard/proto/wire.h"
#include "olv_dashboard/transport/extensions.h"
#include "olv_dashboard/transport/metadata.h"

namespace olv_dashboard::transport {

struct RequestHead {
  std::string method;
  std::string uri;  // the ":path" pseudo-header as received, query included
  std::string scheme;
  std::string authority;
  HeaderList headers;  // the regular fields in arrival order; no pseudo-headers
  Extensions extensions;

  // The path component: everything before the first "?", not decoded.
  std::string_view path() const { return std::string_view(uri).substr(0, uri.find('?')); }
};

// One piece of a response, written in order: the first carries the head,
// the last has `end` set. A chunk with a head, no data, no trailers and
// `end` is a trailers-only response (the headers end the stream).
struct ResponseChunk {
  struct Head {
    unsigned status = 200;
    HeaderList headers;
  };
  std::optional<Head> head;
  Bytes data;
  std::optional<HeaderList> trailers;
  bool end = false;
};

// Where a handler writes its response. Safe from any thread; the chunk is
// handed to the connection's own thread. Writes after the stream has gone
// (reset, connection closed, time ran out) are dropped.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void write(ResponseChunk chunk) = 0;
  // The handler now waits on something outside the server (a store that may
  // be slow to answer): it makes no reply meanwhile, so it no longer holds
  // up the calls behind it on its connection.
  virtual void waiting_outside() {}
};

// Failure of a request body: the peer reset the stream with this HTTP/2
// error code, or the connection went away (no code).
struct BodyFailure {
  std::optional<std::uint32_t> h2_error;
  std::string text;
};

// The handler of one request stream. Every call comes on the connection's
// thread and must not block; long work goes to a worker pool.
class StreamHandler {
 public:
  virtual ~StreamHandler() = default;
  virtual void on_data(std::span<const std::uint8_t> bytes) = 0;
  // The body ended, with its trailers when it carried some.
  virtual void on_end(std::optional<HeaderList> trailers) = 0;
  virtual void on_failure(BodyFailure failure) = 0;
  // The stream is gone: the response was sent, or it can no longer be. Called
  // once, last.
  virtual void on_closed() = 0;
  // About how large this call's reply may be (from what calls of its kind
  // answered lately); 0 when nothing is known.
  virtual std::size_t expected_reply_bytes() const { return 0; }
};

// A handler for a request whose answer was already written: it ignores the body.
class DiscardingHandler final : public StreamHandler {
 public:
  void on_data(std::span<const std::uint8_t>) override {}
  void on_end(std::optional<HeaderList>) override {}
  void on_failure(BodyFailure) override {}
  void on_closed() override {}
};

// A gRPC service as the server hosts it: every request whose path starts
// with "/" + name() + "/" goes to call().
class Service {
 public:
  virtual ~Service() = default;
  virtual std::string_view name() const = 0;
  // Called on the connection's thread with the head of a new request. The
  // handler it returns receives the body; it may answer at once.
  virtual std::shared_ptr<StreamHandler> call(RequestHead head, std::shared_ptr<Responder> responder) = 0;
};

// The answer to a path that no service or operation serves: status 12 in
// the headers, then the content type, no body.
void write_unimplemented(Responder& responder);

}  // namespace olv_dashboard::transport
