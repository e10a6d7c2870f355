// A plain HTTP/2 client for tests and benchmarks: it sends exactly the
// frames it is told (headers, data in pieces, trailers, resets) and records
// exactly what comes back, so tests can check the server byte for byte.
// Blocking and single-threaded; one object per connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "olv_dashboard/proto/wire.h"
#include "olv_dashboard/transport/metadata.h"

struct nghttp2_session;

namespace olv_dashboard::transport::testing {

struct RawResponse {
  std::optional<unsigned> status;  // ":status"
  HeaderList headers;              // the other response header fields, in order
  Bytes data;
  std::optional<HeaderList> trailers;
  bool ended = false;                // the server ended the stream
  std::optional<std::uint32_t> reset;  // RST_STREAM from the server
  std::chrono::steady_clock::time_point done_at;

  bool complete() const { return ended || reset.has_value(); }
  // The first value under `name` in the headers, else in the trailers.
  std::optional<std::string> field(std::string_view name) const;
};

// The request headers a gRPC client sends, without the path.
HeaderList grpc_request_headers();

// A length-prefixed message: flag, 4-byte big-endian length, payload.
Bytes frame(std::span<const std::uint8_t> payload, std::uint8_t flag = 0);
// Just a prefix announcing `length` bytes.
Bytes prefix(std::uint32_t length, std::uint8_t flag = 0);

class H2Client {
 public:
  // `reading` false: the client announces stream windows of 0 and takes no
  // reply bytes until read_replies().
  static std::expected<std::unique_ptr<H2Client>, std::string> connect(std::uint16_t port,
                                                                       const std::string& host = "127.0.0.1",
                                                                       bool reading = true);
  ~H2Client();
  H2Client(const H2Client&) = delete;
  H2Client& operator=(const H2Client&) = delete;

  // Opens a stream: POST `path` with `headers` (pseudo-headers are added).
  std::int32_t start(std::string_view path, const HeaderList& headers = grpc_request_headers(),
                     bool end_stream = false);
  void send(std::int32_t id, std::span<const std::uint8_t> bytes, bool end_stream = false);
  void send_trailers(std::int32_t id, const HeaderList& trailers);
  void reset(std::int32_t id, std::uint32_t error_code);
  // Bytes given to send() for the stream that have not gone out yet.
  std::size_t unsent(std::int32_t id);
  // A client that did not read opens its windows and takes replies from now on.
  void read_replies();
  // Sends a PING and exchanges frames until its answer: the server has
  // handled every frame sent before. False when none came within `timeout`.
  bool sync(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Ends the connection from this side and waits until the server has
  // closed its own. False when it did not within `timeout`.
  bool hang_up(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Exchanges frames until the stream is complete or `timeout` passes.
  const RawResponse& wait(std::int32_t id, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Exchanges frames until the response headers of the stream arrived.
  const RawResponse& wait_headers(std::int32_t id, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Exchanges frames for at most `timeout`, or until `until` is true.
  void pump(std::chrono::milliseconds timeout, const std::function<bool()>& until = {});

  const RawResponse& response(std::int32_t id) { return streams_[id].response; }
  // Drops what is kept of a completed stream.
  void forget(std::int32_t id) { streams_.erase(id); }
  // Called once per stream when it completes.
  std::function<void(std::int32_t, const RawResponse&)> on_complete;
  bool closed() const { return closed_; }

 private:
  struct Outgoing {
    std::vector<Bytes> chunks;
    std::size_t offset = 0;
    bool end = false;
    std::optional<HeaderList> trailers;
    bool deferred = false;
  };
  struct StreamState {
    Outgoing out;
    RawResponse response;
    bool in_trailers = false;
  };
  struct Callbacks;
  friend struct Callbacks;

  explicit H2Client(int fd);
  bool flush();
  void complete(std::int32_t id);
  void resume(std::int32_t id);

  int fd_ = -1;
  nghttp2_session* session_ = nullptr;
  bool reading_ = true;
  int pongs_ = 0;
  std::map<std::int32_t, StreamState> streams_;
  bool closed_ = false;
};

// One whole call on a fresh connection: `body` sent with END_STREAM.
RawResponse unary_call(std::uint16_t port, std::string_view path, std::span<const std::uint8_t> body,
                       const HeaderList& headers = grpc_request_headers());

}  // namespace olv_dashboard::transport::testing
