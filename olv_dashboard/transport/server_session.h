// The HTTP/2 side of one server connection, on libnghttp2: frames in, frames
// out, request streams handed to the hosted services, responses written from
// their chunks. It owns no socket and never blocks; the connection that
// drives it supplies the thread, the timers and the bytes.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "olv_dashboard/proto/status.h"
#include "olv_dashboard/proto/wire.h"
#include "olv_dashboard/transport/extensions.h"
#include "olv_dashboard/transport/long_field_filter.h"
#include "olv_dashboard/transport/memory_budget.h"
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
  // The same, but always later on the connection's own thread, never inside
  // the caller (which may hold another connection's session).
  virtual void post_to_loop(std::move_only_function<void(ServerSession&)> fn) = 0;
  // The session, when this thread is running inside it (a handler that
  // answers at once): it can be called directly.
  virtual ServerSession* inside() = 0;
  // Runs `fn` after `delay` unless the returned timer is destroyed first.
  virtual std::unique_ptr<Timer> start_timer(std::chrono::nanoseconds delay,
                                             std::move_only_function<void(ServerSession&)> fn) = 0;
};

struct SessionSettings {
  // Initial window of each stream. A connection holds at most this much
  // per stream beyond its request budget.
  std::uint32_t stream_window = 256 << 10;
  std::uint32_t connection_window = 16 << 20;  // receive window of the connection
  std::uint32_t max_streams = 100;             // advertised; streams beyond it are refused
  // Advertised; a request whose decoded header fields (name, value and 32
  // bytes each) exceed it is answered with a status and not served.
  std::uint32_t max_header_list = 64 * 1024;
  // Request bytes held by calls that have not answered yet. Above it only
  // the oldest unfinished request is read further, so that one call of
  // the largest message size still gets through.
  std::size_t request_budget = 32 << 20;
  // Reply bytes the peer has not taken yet. At or above it no request body
  // is read and no new call starts until replies can be sent. A call that
  // runs counts, until its reply is queued, a quarter of it or the size its
  // kind of reply has had lately if that is more: a peer that takes nothing
  // gets at most four replies made at a time, and large ones one at a time.
  std::size_t reply_budget = 16 << 20;
};

class ServerSession {
 public:
  // `budget`, shared by the server's sessions, bounds what they hold
  // together; none leaves only the limits of this session.
  ServerSession(const std::vector<std::shared_ptr<Service>>& services, ConnectionInfo connection,
                std::weak_ptr<ConnectionPort> port, SessionSettings settings = {},
                std::shared_ptr<MemoryBudget> budget = nullptr);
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
  // The peer's preface and first SETTINGS have arrived.
  bool greeted() const { return greeted_; }
  // One tick of the stall clock: streams whose request or reply has not
  // moved for `ticks` ticks, while the peer could have moved it, are reset.
  void sweep(std::uint32_t ticks);
  // Request bytes held and reply bytes not yet sent, for the budgets above.
  std::size_t held_request_bytes() const { return request_held_; }
  std::size_t unsent_reply_bytes() const { return reply_backlog_; }
  // The server-wide budget has room again: streams held back read on.
  void room_came_back();
  // The call answering `stream_id` through `from` waits outside the server
  // (see Responder::waiting_outside).
  void call_waits_outside(std::int32_t stream_id, const Responder* from);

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
  // Abandons the stream's call where it stands and answers `status` in its place.
  void answer_in_place(Stream& stream, const Status& status);
  void close_stream(std::int32_t id, std::uint32_t error_code);
  // Answers `status` at once; the body that follows is dropped unread.
  void refuse(Stream& stream, const Status& status);
  // A stream's data would take the server past its hard limit.
  bool over_hard_limit(const Stream& stream, std::size_t bytes) const;
  // Flow control: request bytes a call holds are given back to the peer's
  // window only while the budgets allow.
  void hold(Stream& stream, std::size_t bytes);
  void release(Stream& stream);
  bool may_take(const Stream& stream) const;
  void refill();
  // Another call may start: the replies queued, and those being made, leave
  // room in the reply budget.
  bool may_start() const;
  // Starts the calls whose requests have ended, in turn, while they may.
  void resume_ends();
  // The stream's call no longer runs: its reply is written or it is gone.
  void stop_running(Stream& stream);
  void queue_reply_bytes(Stream& stream, std::size_t bytes);
  void sent_reply_bytes(Stream& stream, std::size_t bytes);

  const std::vector<std::shared_ptr<Service>>& services_;
  ConnectionInfo connection_;
  std::weak_ptr<ConnectionPort> port_;
  SessionSettings settings_;
  nghttp2_session* session_ = nullptr;
  std::unordered_map<std::int32_t, std::unique_ptr<Stream>> streams_;
  LongFieldFilter filter_;
  std::vector<LongFieldFilter::Piece> pieces_;
  bool greeted_ = false;
  std::uint32_t tick_ = 0;
  std::size_t request_held_ = 0;
  std::size_t reply_backlog_ = 0;
  bool starving_ = false;  // some stream holds bytes not given back to the window
  // Streams whose request has ended and whose call has not started, in the
  // order they ended. A call starts no sooner than the end of the read that
  // ended its request, so that a reset in that same read drops it unrun.
  std::deque<std::int32_t> ends_;
  std::size_t reserved_ = 0;  // counted for the calls started whose reply is not written yet
  std::shared_ptr<MemoryBudget> budget_;
  MemoryCharge reply_charge_;  // of reply_backlog_
};

}  // namespace olv_dashboard::transport
