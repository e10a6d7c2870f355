// The HTTP/2 side of one server connection, on libnghttp2: frames in, frames
// out, request streams handed to the hosted services, responses written from
// their chunks. It owns no socket and never blocks; the connection that
// drives it supplies the thread, the timers and the bytes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "olv_dashboard/proto/wire.h"
#include "olv_dashboard/transport/extensions.h"
#include "olv_dashboard/transport/stream.h"

struct nghttp2_session;

namespace olv_dashboard::transport {

class ServerSession;

// What the connection gives its session. Both callbacks run on the
// connection's thread, and what they queue is sent right after.
class ConnectionPort {
 public:
  class Timer {
   public:
    virtual ~Timer() = default;  // cancels
  };
  virtual ~ConnectionPort() = default;
  // Runs `fn` while the connection still exists; from any thread.
  virtual void post(std::move_only_function<void(ServerSession&)> fn) = 0;
  // Runs `fn` after `delay` unless the returned timer is destroyed first.
  virtual std::unique_ptr<Timer> start_timer(std::chrono::nanoseconds delay,
                                             std::move_only_function<void(ServerSession&)> fn) = 0;
};

struct SessionSettings {
  std::uint32_t stream_window = 1 << 20;       // initial window of each stream
  std::uint32_t connection_window = 16 << 20;  // receive window of the connection
};

class ServerSession {
 public:
  ServerSession(const std::vector<std::shared_ptr<Service>>& services, ConnectionInfo connection,
                std::weak_ptr<ConnectionPort> port, SessionSettings settings = {});
  ~ServerSession();
  ServerSession(const ServerSession&) = delete;
  ServerSession& operator=(const ServerSession&) = delete;

  // Queues the server's SETTINGS. False when the library cannot set up.
  bool start();
  // Feeds bytes read from the socket. False on a connection error: send
  // what is queued (GOAWAY), then close.
  bool receive(std::span<const std::uint8_t> bytes);
  // Appends frames ready to go out, up to about `max` bytes.
  void collect_output(Bytes& out, std::size_t max);
  // Neither side has anything more to say: the connection can close.
  bool finished() const;
  // Announces that no new stream will be taken; open ones run to their end.
  void shut_down();
  // The connection is gone: every open stream fails and closes.
  void connection_lost(const std::string& reason);

  // A chunk written by a responder; dropped unless `from` still answers the stream.
  void write(std::int32_t stream_id, const Responder* from, ResponseChunk chunk);

  std::size_t open_streams() const { return streams_.size(); }

 private:
  struct Stream;
  class StreamResponder;
  struct Callbacks;
  friend struct Callbacks;

  Stream* find(std::int32_t id);
  void dispatch(Stream& stream);
  void end_request(Stream& stream, std::optional<HeaderList> trailers);
  void submit_head(Stream& stream, ResponseChunk::Head head, bool end_stream);
  void expire(std::int32_t stream_id);
  void close_stream(std::int32_t id, std::uint32_t error_code);

  const std::vector<std::shared_ptr<Service>>& services_;
  ConnectionInfo connection_;
  std::weak_ptr<ConnectionPort> port_;
  SessionSettings settings_;
  nghttp2_session* session_ = nullptr;
  std::unordered_map<std::int32_t, std::unique_ptr<Stream>> streams_;
};

}  // namespace olv_dashboard::transport
