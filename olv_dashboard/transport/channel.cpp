// The client connection; with server.cpp the only translation units of the
// transport that include Asio.
#include "olv_dashboard/transport/channel.h"

#include <nghttp2/nghttp2.h>
#include <openssl/ssl.h>

#include <array>
#include <charconv>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <thread>

#include "olv_dashboard/transport/message_reader.h"
#include "olv_dashboard/transport/response_status.h"
#include "olv_dashboard/transport/status_headers.h"

namespace olv_dashboard::transport {
namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;
using TlsStream = ssl::stream<tcp::socket>;
using Outcome = std::expected<Metadata, Status>;

constexpr std::size_t kReadSize = 64 * 1024;
constexpr std::size_t kWriteBatch = 256 * 1024;
// Room for 64 MiB replies without waiting on window updates at every step.
constexpr std::int32_t kStreamWindow = 16 << 20;
// Eight streams can fill their 16 MiB windows before this 128 MiB window, shared by the whole
// connection, holds them back.
constexpr std::int32_t kConnectionWindow = 128 << 20;

// These overloads give the shared template code the TCP socket itself, whether or not TLS is
// layered on it.
tcp::socket& lowest(tcp::socket& s) { return s; }
tcp::socket& lowest(TlsStream& s) { return s.next_layer(); }

// Turns "[::1]" into "::1", the form that address parsing, name resolution and the certificate
// check work with. target() keeps the brackets, so that a port can follow.
std::string bare_host(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

bool is_ip_literal(const std::string& host) {
  error_code ec;
  net::ip::make_address(bare_host(host), ec);
  return !ec;
}

// With NGHTTP2_NV_FLAG_NONE nghttp2 copies the name and the value, so both strings need to live
// only until the submit call returns. The const_cast merely satisfies the C struct.
nghttp2_nv nv(const std::string& name, const std::string& value) {
  return nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                    reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                    NGHTTP2_NV_FLAG_NONE};
}

Status unknown(std::string text) { return Status{StatusCode::Unknown, std::move(text), {}, {}}; }

class ConnectionBase;

// One unary request and the state of its answer. The calling thread fills in the request fields,
// posts the call to the loop and blocks on the promise; from then on only the loop's thread
// changes it. While in progress it is owned by pending_ or streams_ of its connection.
struct Call {
  std::string path;
  HeaderList metadata;
  Bytes frame;
  // Count of frame bytes already given to nghttp2 by read_body.
  std::size_t sent = 0;
  std::size_t decoding_limit = 0;
  // Points at the caller's own object, which stays alive because the caller waits for the promise.
  // data() does nothing for a finished call, so the pointer is not used after that.
  const MessageSink* sink = nullptr;

  std::promise<Outcome> promise;
  bool done = false;
  std::unique_ptr<net::steady_timer> deadline;
  std::unique_ptr<net::steady_timer> limit;  // the caller's race, apart from the deadline
  bool timed_out = false;
  // Weak, because the connection owns its calls through streams_ and pending_; a strong pointer
  // back would form a cycle.
  std::weak_ptr<ConnectionBase> connection;
  // Stays 0 until submit gets a stream. abandon and fail use this to tell that there is nothing to
  // reset.
  std::int32_t stream_id = 0;

  std::optional<unsigned> http_status;
  HeaderList response_headers;
  std::optional<HeaderList> trailers;
  // Created by headers_done; data() ignores body bytes that arrive before it exists.
  std::optional<MessageReader> reader;
  bool have_message = false;

  // The first outcome wins. A deadline, a lost connection and the end of the stream can all reach
  // the same call, and setting the promise twice would throw. Cancelling a timer does not recall a
  // handler that is already queued, so the timer handlers check done as well.
  void finish(Outcome outcome) {
    if (done) return;
    done = true;
    if (deadline) deadline->cancel();
    if (limit) limit->cancel();
    promise.set_value(std::move(outcome));
  }
};

// Hides whether the socket is plain or TLS, so Channel can hold either kind. Its methods are
// called from handlers on the channel's loop, which is why nothing here takes a lock. Pending
// socket operations hold a shared pointer, so a connection that Channel has dropped lives on until
// they complete.
class ConnectionBase : public std::enable_shared_from_this<ConnectionBase> {
 public:
  virtual ~ConnectionBase() = default;
  virtual void begin() = 0;
  // Takes the call now, or once the connection is open.
  virtual void enqueue(std::shared_ptr<Call> call) = 0;
  // New calls may go to this connection.
  virtual bool usable() const = 0;
  // The call ended early: its stream, if any, is reset.
  virtual void abandon(Call& call) = 0;
  // `done` runs once the connection is open (no text) or cannot be opened.
  virtual void when_open(std::function<void(std::optional<std::string>)> done) = 0;
  virtual void close() = 0;
};

// Refers to members of Channel::Impl, which must therefore outlive every connection built from it.
struct ChannelContext {
  net::io_context& io;
  const ChannelSettings& settings;
  ssl::context* tls;  // null for h2c
};

template <class Socket>
class Connection final : public ConnectionBase {
 public:
  Connection(ChannelContext ctx, Socket socket) : ctx_(ctx), socket_(std::move(socket)), resolver_(ctx.io) {}

  ~Connection() override {
    if (session_) nghttp2_session_del(session_);
  }

  // Opening runs through resolve, connect, handshake and open_session, and a failure on the way
  // ends in failed_to_open. Each completion handler first checks state_, because close() may have
  // run while the operation was pending.
  void begin() override {
    state_ = State::Connecting;
    auto self = shared();
    resolver_.async_resolve(bare_host(ctx_.settings.host), std::to_string(ctx_.settings.port),
                            [self](const error_code& ec, tcp::resolver::results_type results) {
                              if (self->state_ != State::Connecting) return;
                              if (ec) return self->failed_to_open("cannot resolve " + self->ctx_.settings.host + ": " + ec.message());
                              self->connect(std::move(results));
                            });
  }

  // Calls that arrive before the connection is open wait in pending_ until open_session submits
  // them. On a closed connection the call fails at once with the stored reason.
  void enqueue(std::shared_ptr<Call> call) override {
    call->connection = weak_from_this();
    switch (state_) {
      case State::Idle:
      case State::Connecting: pending_.push_back(std::move(call)); return;
      case State::Open: submit(std::move(call)); flush(); return;
      case State::Closed: call->finish(std::unexpected(unknown("Service was not ready: " + close_reason_))); return;
    }
  }

  bool usable() const override {
    if (state_ == State::Idle || state_ == State::Connecting) return true;
    // nghttp2 refuses new requests once the server has sent GOAWAY or the stream ids have run out.
    // Channel then opens another connection for new calls, while this one can still finish the
    // streams it has.
    return state_ == State::Open && nghttp2_session_check_request_allowed(session_) != 0;
  }

  // The caller finishes the call first, so this only tells the server to stop. A call still
  // waiting in pending_ has no stream; open_session drops it later because it is done.
  void abandon(Call& call) override {
    if (state_ != State::Open || call.stream_id <= 0) return;
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, call.stream_id, NGHTTP2_CANCEL);
    flush();
  }

  void close() override { lost("channel closed"); }

  void when_open(std::function<void(std::optional<std::string>)> done) override {
    switch (state_) {
      case State::Idle:
      case State::Connecting: open_waiters_.push_back(std::move(done)); return;
      case State::Open: done(std::nullopt); return;
      case State::Closed: done(close_reason_); return;
    }
  }

 private:
  void tell_open_waiters(const std::optional<std::string>& error) {
    // Moved out first, so a waiter that calls back into the connection cannot change the list
    // being walked, and none is told twice.
    auto waiters = std::move(open_waiters_);
    open_waiters_.clear();
    for (auto& w : waiters) w(error);
  }

  enum class State { Idle, Connecting, Open, Closed };

  std::shared_ptr<Connection> shared() { return std::static_pointer_cast<Connection>(shared_from_this()); }

  std::string target() const { return ctx_.settings.host + ":" + std::to_string(ctx_.settings.port); }

  // The timer starts after name resolution and stops when the TCP connect completes, so the
  // timeout covers neither resolving nor the TLS handshake. It is set once, so all resolved
  // addresses share the one allowance.
  void connect(tcp::resolver::results_type results) {
    auto self = shared();
    if (ctx_.settings.connect_timeout) {
      connect_timer_.emplace(ctx_.io);
      connect_timer_->expires_after(*ctx_.settings.connect_timeout);
      connect_timer_->async_wait([self](const error_code& ec) {
        if (ec || self->state_ != State::Connecting) return;
        // Closing the socket makes async_connect complete with a general error. The flag lets its
        // handler report a timeout instead, which is why it is tested there before ec.
        self->connect_timed_out_ = true;
        error_code ignored;
        lowest(self->socket_).close(ignored);
      });
    }
    net::async_connect(lowest(socket_), results, [self](const error_code& ec, const tcp::endpoint&) {
      if (self->connect_timer_) self->connect_timer_->cancel();
      if (self->state_ != State::Connecting) return;
      if (self->connect_timed_out_) return self->failed_to_open("connection to " + self->target() + " timed out");
      if (ec) return self->failed_to_open("connection to " + self->target() + " failed: " + ec.message());
      error_code ignored;
      // Turns off Nagle's algorithm, so small frames are not held back waiting for
      // acknowledgements. A failure to set it is ignored, since the connection works without it.
      lowest(self->socket_).set_option(tcp::no_delay(true), ignored);
      self->handshake();
    });
  }

  void handshake() {
    if constexpr (std::is_same_v<Socket, TlsStream>) {
      const std::string host = bare_host(ctx_.settings.host);
      // Server name indication carries DNS names only, so it is left out for IP addresses. The
      // certificate is still checked against the host in both cases.
      if (!is_ip_literal(ctx_.settings.host)) SSL_set_tlsext_host_name(socket_.native_handle(), host.c_str());
      socket_.set_verify_mode(ssl::verify_peer);
      socket_.set_verify_callback(ssl::host_name_verification(host));
      auto self = shared();
      socket_.async_handshake(ssl::stream_base::client, [self](const error_code& ec) {
        if (self->state_ != State::Connecting) return;
        if (ec) return self->failed_to_open("TLS handshake with " + self->target() + " failed: " + ec.message());
        const unsigned char* proto = nullptr;
        unsigned int len = 0;
        SSL_get0_alpn_selected(self->socket_.native_handle(), &proto, &len);
        // If the server selected no protocol, len is 0 and the comparison stops before proto,
        // which is then null, is read.
        if (len != 2 || std::memcmp(proto, "h2", 2) != 0) {
          return self->failed_to_open("the server at " + self->target() + " did not agree to HTTP/2");
        }
        self->open_session();
      });
    } else {
      // Without TLS there is no protocol negotiation: the client starts speaking HTTP/2 straight
      // away, so the server has to expect it.
      open_session();
    }
  }

  void open_session() {
    nghttp2_session_callbacks* cbs = nullptr;
    nghttp2_session_callbacks_new(&cbs);
    nghttp2_session_callbacks_set_on_header_callback(cbs, &on_header);
    nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, &on_frame_recv);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs, &on_data);
    nghttp2_session_callbacks_set_on_stream_close_callback(cbs, &on_stream_close);
    // Passing this as user data is what lets the static callbacks find the connection again
    // through self().
    const int rv = nghttp2_session_client_new(&session_, cbs, this);
    nghttp2_session_callbacks_del(cbs);
    if (rv != 0) return failed_to_open(std::string("cannot start HTTP/2: ") + nghttp2_strerror(rv));
    const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
                                               {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, kStreamWindow}};
    // Queued before any request, because HTTP/2 requires SETTINGS to be the first frame a client
    // sends after its preface.
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, 2);
    // Stream 0 stands for the connection. Its window is separate from the initial window size in
    // SETTINGS, which applies to streams only.
    nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, kConnectionWindow);
    // Has to come before flush, which does nothing in any other state.
    state_ = State::Open;
    auto waiting = std::move(pending_);
    pending_.clear();
    for (auto& call : waiting) {
      // A call whose deadline passed while it waited is already finished, so no request is sent
      // for it.
      if (!call->done) submit(std::move(call));
    }
    flush();
    read();
    tell_open_waiters(std::nullopt);
  }

  // Used only before the connection has opened. Waiting calls get Unavailable, whereas calls cut
  // off later by lost() get Unknown, so the code tells a server that was never reached from a
  // broken connection.
  void failed_to_open(const std::string& text) {
    state_ = State::Closed;
    close_reason_ = text;
    error_code ignored;
    lowest(socket_).close(ignored);
    auto waiting = std::move(pending_);
    pending_.clear();
    for (auto& call : waiting) call->finish(std::unexpected(Status{StatusCode::Unavailable, text, {}, {}}));
    tell_open_waiters(text);
  }

  void submit(std::shared_ptr<Call> call) {
    const std::string scheme = ctx_.tls ? "https" : "http";
    const std::string authority = target();
    static const std::string kMethod = ":method", kPost = "POST", kScheme = ":scheme", kAuthority = ":authority",
                             kPath = ":path", kContentType = "content-type", kGrpc(kGrpcContentType), kTe = "te",
                             kTrailers = "trailers";
    // HTTP/2 requires the fields that start with a colon to come before the others, so the
    // caller's metadata is added last.
    std::vector<nghttp2_nv> nvs{nv(kMethod, kPost), nv(kScheme, scheme), nv(kPath, call->path),
                                nv(kAuthority, authority), nv(kContentType, kGrpc), nv(kTe, kTrailers)};
    for (const auto& [name, value] : call->metadata) nvs.push_back(nv(name, value));
    nghttp2_data_provider provider{};
    provider.read_callback = &read_body;
    // nghttp2 keeps only the raw pointer, as the stream's user data for read_body. The entry in
    // streams_ keeps the call alive for as long as the stream is open.
    const std::int32_t id = nghttp2_submit_request(session_, nullptr, nvs.data(), nvs.size(), &provider, call.get());
    if (id < 0) {
      call->finish(std::unexpected(unknown(std::string("cannot start the request: ") + nghttp2_strerror(id))));
      return;
    }
    call->stream_id = id;
    streams_[id] = std::move(call);
  }

  // One read is pending at a time, because the buffer is reused: the next starts only after
  // nghttp2 has consumed this one. The flush in between sends what the input caused, such as
  // window updates, acknowledgements and resets queued by fail().
  void read() {
    auto self = shared();
    socket_.async_read_some(net::buffer(read_buffer_), [self](const error_code& ec, std::size_t n) {
      if (self->state_ != State::Open) return;
      if (ec) {
        return self->lost(ec == net::error::eof ? std::string("connection closed by the server")
                                                : "connection error: " + ec.message());
      }
      const ssize_t rv = nghttp2_session_mem_recv(self->session_, self->read_buffer_.data(), n);
      if (rv < 0) {
        self->flush();
        return self->lost(std::string("h2 protocol error: ") + nghttp2_strerror(static_cast<int>(rv)));
      }
      self->flush();
      if (self->state_ == State::Open) self->read();
    });
  }

  // Collects frames from nghttp2 into one buffer and writes them together. While a write is
  // running it returns at once, since the buffer must not change; the completion handler calls it
  // again and picks up whatever was queued meanwhile.
  void flush() {
    if (writing_ || state_ != State::Open) return;
    write_buffer_.clear();
    // The size is tested before each chunk is added, so a batch can exceed kWriteBatch by part of
    // the last chunk.
    while (write_buffer_.size() < kWriteBatch) {
      const std::uint8_t* data = nullptr;
      const ssize_t n = nghttp2_session_mem_send(session_, &data);
      if (n < 0) return lost(std::string("h2 protocol error: ") + nghttp2_strerror(static_cast<int>(n)));
      if (n == 0) break;
      // Copied because nghttp2 keeps the returned memory valid only until the next send call.
      write_buffer_.insert(write_buffer_.end(), data, data + n);
    }
    if (write_buffer_.empty()) {
      // nghttp2 wants neither direction once the session is over, for example after GOAWAY when
      // the last stream has closed.
      if (!nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_)) {
        lost("connection ended");
      }
      return;
    }
    writing_ = true;
    auto self = shared();
    net::async_write(socket_, net::buffer(write_buffer_), [self](const error_code& ec, std::size_t) {
      self->writing_ = false;
      if (self->state_ != State::Open) return;
      if (ec) return self->lost("connection error: " + ec.message());
      self->flush();
    });
  }

  // Every call still open on the connection fails with `reason`.
  void lost(const std::string& reason) {
    if (state_ == State::Closed) return;
    const bool was_open = state_ == State::Open;
    // Set before anything is cancelled or closed, so the handlers that complete as a result see
    // Closed and return, and a second call to lost() does nothing.
    state_ = State::Closed;
    close_reason_ = reason;
    resolver_.cancel();
    if (connect_timer_) connect_timer_->cancel();
    error_code ignored;
    lowest(socket_).shutdown(tcp::socket::shutdown_both, ignored);
    lowest(socket_).close(ignored);
    auto streams = std::move(streams_);
    streams_.clear();
    for (auto& [id, call] : streams) call->finish(std::unexpected(unknown("transport error: " + reason)));
    auto waiting = std::move(pending_);
    pending_.clear();
    for (auto& call : waiting) {
      call->finish(std::unexpected(was_open ? unknown("transport error: " + reason)
                                            : unknown("Service was not ready: " + reason)));
    }
    tell_open_waiters(reason);
  }

  static Connection& self(void* user) { return *static_cast<Connection*>(user); }

  // Null for stream 0, which carries frames such as SETTINGS and PING, and for streams that have
  // already closed.
  Call* call_of(std::int32_t id) {
    auto it = streams_.find(id);
    return it == streams_.end() ? nullptr : it->second.get();
  }

  void fail(Call& call, Status status) {
    const std::int32_t id = call.stream_id;
    call.finish(std::unexpected(std::move(status)));
    // Only queued, not sent. This runs inside nghttp2's receive callbacks, where its send function
    // must not be called; read() flushes afterwards.
    if (id > 0 && state_ == State::Open) nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
  }

  // Runs once the response head is complete. A gRPC server may report an error in the head without
  // any body, so a status other than Ok found here ends the call at once. An Ok status, or none,
  // leaves the verdict to stream_ended.
  void headers_done(Call& call, bool end_stream) {
    const unsigned http = call.http_status.value_or(0);
    call.reader.emplace(call.decoding_limit, " while receiving response with status: " + std::to_string(http));
    if (auto refused = refuse_compression(call.response_headers)) return fail(call, std::move(*refused));
    if (auto status = status_from_fields(call.response_headers); status && status->code != StatusCode::Ok) {
      return fail(call, std::move(*status));
    }
    if (end_stream) stream_ended(call);
  }

  void data(Call& call, std::span<const std::uint8_t> bytes) {
    if (call.done || !call.reader) return;
    call.reader->append(bytes);
    // Message and chunk boundaries are unrelated. One chunk may complete several messages or none,
    // and an unfinished one stays in the reader until more bytes arrive.
    for (;;) {
      auto next = call.reader->next();
      if (!next) return fail(call, std::move(next.error()));
      if (!*next) return;
      if (call.have_message) continue;  // later messages are read and dropped
      call.have_message = true;
      if (call.sink && *call.sink) {
        // The sink runs on the loop's thread and may refuse the message by returning a status,
        // which becomes the outcome of the call.
        if (auto refused = (*call.sink)(**next)) return fail(call, std::move(*refused));
      }
    }
  }

  // Decides the outcome from what has arrived. An error status comes first, even if a message was
  // received. Without a message, an incomplete one is reported before a missing status, and an Ok
  // status alone is an Internal error. Success therefore needs both a message and an explicit Ok,
  // and returns the head fields merged with the trailers.
  void stream_ended(Call& call) {
    if (call.done) return;
    const HeaderList& fields = call.trailers ? *call.trailers : call.response_headers;
    std::optional<Status> status = status_from_fields(fields);
    if (status && status->code != StatusCode::Ok) return call.finish(std::unexpected(std::move(*status)));
    if (!call.have_message) {
      if (call.reader) {
        if (auto partial = call.reader->finish()) return call.finish(std::unexpected(std::move(*partial)));
      }
      if (!status) return call.finish(std::unexpected(missing_status(call.http_status.value_or(0))));
      return call.finish(std::unexpected(Status{StatusCode::Internal, "Missing response message.", {}, {}}));
    }
    if (!status) return call.finish(std::unexpected(missing_status(call.http_status.value_or(0))));
    Metadata metadata(call.response_headers);
    if (call.trailers) metadata.merge(*call.trailers);
    call.finish(std::move(metadata));
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t namelen,
                       const std::uint8_t* value, std::size_t valuelen, std::uint8_t, void* user) {
    if (frame->hd.type != NGHTTP2_HEADERS) return 0;
    Call* call = self(user).call_of(frame->hd.stream_id);
    if (!call) return 0;
    // The views given by nghttp2 are valid only during the callback, so the text is copied.
    std::string n(reinterpret_cast<const char*>(name), namelen);
    std::string v(reinterpret_cast<const char*>(value), valuelen);
    if (frame->headers.cat == NGHTTP2_HCAT_RESPONSE) {
      if (n == ":status") {
        unsigned code = 0;
        // On text that is not a number, code keeps its 0.
        std::from_chars(v.data(), v.data() + v.size(), code);
        call->http_status = code;
      } else {
        call->response_headers.emplace_back(std::move(n), std::move(v));
      }
    } else if (frame->headers.cat == NGHTTP2_HCAT_HEADERS) {
      if (!call->trailers) call->trailers.emplace();
      call->trailers->emplace_back(std::move(n), std::move(v));
    }
    return 0;
  }

  // nghttp2 calls this after the header or data callbacks of the same frame, so at the
  // end-of-stream flag all fields and body bytes have been processed.
  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    auto& c = self(user);
    Call* call = c.call_of(frame->hd.stream_id);
    if (!call || call->done) return 0;
    const bool end = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
    if (frame->hd.type == NGHTTP2_HEADERS) {
      if (frame->headers.cat == NGHTTP2_HCAT_RESPONSE) {
        // An informational (1xx) head is followed by the real one.
        if (call->http_status && *call->http_status >= 100 && *call->http_status < 200) {
          call->http_status.reset();
          call->response_headers.clear();
          return 0;
        }
        c.headers_done(*call, end);
      } else if (end) {
        c.stream_ended(*call);
      }
    } else if (frame->hd.type == NGHTTP2_DATA && end) {
      c.stream_ended(*call);
    }
    return 0;
  }

  static int on_data(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data, std::size_t len,
                     void* user) {
    auto& c = self(user);
    // The session is created with default options, so nghttp2 counts these bytes as consumed and
    // sends window updates by itself.
    if (Call* call = c.call_of(id)) c.data(*call, {data, len});
    return 0;
  }

  static int on_stream_close(nghttp2_session*, std::int32_t id, std::uint32_t error_code, void* user) {
    auto& c = self(user);
    auto it = c.streams_.find(id);
    if (it == c.streams_.end()) return 0;
    // Taken out of the map before erasing, because the map may hold the last reference and the
    // call is still used below.
    std::shared_ptr<Call> call = std::move(it->second);
    c.streams_.erase(it);
    if (!call->done) {
      if (error_code != NGHTTP2_NO_ERROR) {
        call->finish(std::unexpected(status_from_h2_error(error_code)));
      } else {
        c.stream_ended(*call);
      }
    }
    return 0;
  }

  // nghttp2 pulls the body in pieces. If it asks for 16384 bytes at a time, a frame of 40000 goes
  // out as 16384, 16384 and 7232, with the end flag on the third. An empty frame sets the flag on
  // the first call.
  static ssize_t read_body(nghttp2_session* session, std::int32_t id, std::uint8_t* buf, std::size_t length,
                           std::uint32_t* flags, nghttp2_data_source*, void*) {
    auto* call = static_cast<Call*>(nghttp2_session_get_stream_user_data(session, id));
    if (!call) {
      *flags |= NGHTTP2_DATA_FLAG_EOF;
      return 0;
    }
    const std::size_t n = std::min(length, call->frame.size() - call->sent);
    std::memcpy(buf, call->frame.data() + call->sent, n);
    call->sent += n;
    if (call->sent == call->frame.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }

  ChannelContext ctx_;
  Socket socket_;
  tcp::resolver resolver_;
  std::optional<net::steady_timer> connect_timer_;
  bool connect_timed_out_ = false;
  State state_ = State::Idle;
  std::string close_reason_;
  nghttp2_session* session_ = nullptr;
  std::deque<std::shared_ptr<Call>> pending_;
  std::vector<std::function<void(std::optional<std::string>)>> open_waiters_;
  std::map<std::int32_t, std::shared_ptr<Call>> streams_;
  std::array<std::uint8_t, kReadSize> read_buffer_;
  Bytes write_buffer_;
  bool writing_ = false;
};

}  // namespace

// Members are destroyed in reverse order: the connection goes before the loop, and the loop before
// the TLS context and settings that connections refer to.
struct Channel::Impl {
  ChannelSettings settings;
  std::optional<ssl::context> tls;
  net::io_context io{1};
  // Keeps io.run() from returning while the channel is idle.
  std::optional<net::executor_work_guard<net::io_context::executor_type>> guard;
  std::shared_ptr<ConnectionBase> current;
  std::thread thread;

  ChannelContext context() { return ChannelContext{io, settings, tls ? &*tls : nullptr}; }

  std::shared_ptr<ConnectionBase> new_connection() {
    if (tls) return std::make_shared<Connection<TlsStream>>(context(), TlsStream(io, *tls));
    return std::make_shared<Connection<tcp::socket>>(context(), tcp::socket(io));
  }

  // On the loop's thread.
  void start(std::shared_ptr<Call> call, std::optional<std::chrono::milliseconds> limit = std::nullopt) {
    if (limit) {
      call->limit = std::make_unique<net::steady_timer>(io);
      call->limit->expires_after(*limit);
      // The call owns this timer, so the handler holds only a weak pointer; a strong one would
      // keep the call alive until the timer fired or was cancelled.
      call->limit->async_wait([weak = std::weak_ptr<Call>(call)](const error_code& ec) {
        if (ec) return;
        auto c = weak.lock();
        if (!c || c->done) return;
        auto connection = c->connection.lock();
        // Has to be set before finish, because the caller reads it as soon as the promise wakes
        // it. The deadline below leaves it false, so the caller can tell the two apart although
        // both give Cancelled.
        c->timed_out = true;
        c->finish(std::unexpected(Status{StatusCode::Cancelled, "the time limit passed", {}, {}}));
        if (connection) connection->abandon(*c);
      });
    }
    if (settings.call_deadline) {
      call->deadline = std::make_unique<net::steady_timer>(io);
      call->deadline->expires_after(*settings.call_deadline);
      call->deadline->async_wait([weak = std::weak_ptr<Call>(call)](const error_code& ec) {
        if (ec) return;
        auto c = weak.lock();
        if (!c || c->done) return;
        auto connection = c->connection.lock();
        c->finish(std::unexpected(Status{StatusCode::Cancelled, "Timeout expired", {}, {}}));
        if (connection) connection->abandon(*c);
      });
    }
    // One connection is shared by the channel's calls and replaced only when it takes no more.
    // begin() moves it to Connecting, so the call enqueued next waits there until it opens.
    if (!current || !current->usable()) {
      current = new_connection();
      current->begin();
    }
    current->enqueue(std::move(call));
  }
};

std::expected<std::shared_ptr<Channel>, std::string> Channel::create(ChannelSettings settings) {
  auto impl = std::make_unique<Impl>();
  impl->settings = std::move(settings);
  if (impl->settings.host.empty()) return std::unexpected(std::string("host is required!"));
  if (impl->settings.tls) {
    // Asio reports context errors by throwing; here they become the error text that create
    // returns.
    try {
      ssl::context ctx(ssl::context::tls_client);
      ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                      ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
      ctx.set_default_verify_paths();
      if (!impl->settings.extra_roots_pem.empty()) {
        // These certificates are trusted in addition to the system's default ones, not instead of
        // them.
        ctx.add_certificate_authority(net::buffer(impl->settings.extra_roots_pem));
      }
      ctx.set_verify_mode(ssl::verify_peer);
      // ALPN lists each protocol with its length in front, hence the 2 before the two letters.
      static const unsigned char kAlpn[] = {2, 'h', '2'};
      SSL_CTX_set_alpn_protos(ctx.native_handle(), kAlpn, sizeof kAlpn);
      impl->tls.emplace(std::move(ctx));
    } catch (const std::exception& e) {
      return std::unexpected(std::string("TLS set-up failed: ") + e.what());
    }
  }
  // Needed before the thread starts, since run() returns immediately when the loop has no work.
  // The thread may keep a pointer to io because Impl stays at its heap address when the unique_ptr
  // moves.
  impl->guard.emplace(net::make_work_guard(impl->io));
  impl->thread = std::thread([io = &impl->io] { io->run(); });
  return std::shared_ptr<Channel>(new Channel(std::move(impl)));
}

Channel::Channel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Channel::~Channel() {
  Impl& impl = *impl_;
  std::promise<void> closed;
  // Connection state belongs to the loop's thread, so closing is posted there and awaited. Calls
  // in progress fail with "channel closed", and only then is the loop stopped and the thread
  // joined.
  net::post(impl.io, [&impl, &closed] {
    if (impl.current) impl.current->close();
    impl.current.reset();
    closed.set_value();
  });
  closed.get_future().wait();
  impl.guard.reset();
  impl.io.stop();
  if (impl.thread.joinable()) impl.thread.join();
  // Handlers that never ran still own their connections; drop them here.
  impl.io.restart();
  // Runs the handlers that are ready; they find their connection closed, return, and release their
  // reference to it.
  impl.io.poll();
  impl.current.reset();
}

const ChannelSettings& Channel::settings() const { return impl_->settings; }

// Blocks until the call has an outcome, which is why a reference to sink is enough. It must not be
// called from the loop's thread, for instance from inside a sink: the loop would wait for itself.
std::expected<Metadata, Status> Channel::unary(std::string_view path, const Metadata& metadata, Bytes frame,
                                               std::size_t decoding_limit, const MessageSink& sink) {
  auto call = std::make_shared<Call>();
  call->path = std::string(path);
  call->metadata = metadata.entries();
  call->frame = std::move(frame);
  call->decoding_limit = decoding_limit;
  call->sink = &sink;
  auto result = call->promise.get_future();
  net::post(impl_->io, [impl = impl_.get(), call]() mutable { impl->start(std::move(call)); });
  return result.get();
}

std::expected<Metadata, Status> Channel::unary_within(std::string_view path, const Metadata& metadata, Bytes frame,
                                                      std::size_t decoding_limit, const MessageSink& sink,
                                                      std::chrono::milliseconds limit, bool& timed_out) {
  auto call = std::make_shared<Call>();
  call->path = std::string(path);
  call->metadata = metadata.entries();
  call->frame = std::move(frame);
  call->decoding_limit = decoding_limit;
  call->sink = &sink;
  auto result = call->promise.get_future();
  net::post(impl_->io, [impl = impl_.get(), call, limit]() mutable { impl->start(call, limit); });
  auto outcome = result.get();
  // Set on the loop's thread before the promise, so seen here.
  timed_out = call->timed_out;
  return outcome;
}

// Opens the shared connection ahead of any call, or succeeds at once if it is already open. The
// timer and the open callback compete for one promise, and whichever sets done first decides the
// result.
std::expected<void, Status> Channel::connect_within(std::chrono::milliseconds limit, bool& timed_out) {
  struct Attempt {
    std::promise<std::expected<void, Status>> promise;
    bool done = false;
    bool timed_out = false;
    std::optional<net::steady_timer> timer;
  };
  auto attempt = std::make_shared<Attempt>();
  auto result = attempt->promise.get_future();
  net::post(impl_->io, [impl = impl_.get(), attempt, limit] {
    if (!impl->current || !impl->current->usable()) {
      impl->current = impl->new_connection();
      impl->current->begin();
    }
    // Started before when_open, which runs its callback immediately on an open connection, and
    // that callback cancels the timer.
    attempt->timer.emplace(impl->io);
    attempt->timer->expires_after(limit);
    attempt->timer->async_wait([impl, attempt](const error_code& ec) {
      if (ec || attempt->done) return;
      // Set before close(), because closing runs the when_open callback as well, and that must not
      // set the promise a second time.
      attempt->done = true;
      attempt->timed_out = true;
      // Abandoned: the half-made connection goes with it.
      if (impl->current) impl->current->close();
      // Dropped, so the next call starts a new connection.
      impl->current.reset();
      attempt->promise.set_value(std::unexpected(Status{StatusCode::Cancelled, "the time limit passed", {}, {}}));
    });
    impl->current->when_open([attempt](std::optional<std::string> error) {
      if (attempt->done) return;
      attempt->done = true;
      attempt->timer->cancel();
      if (error) {
        attempt->promise.set_value(std::unexpected(Status{StatusCode::Unavailable, std::move(*error), {}, {}}));
      } else {
        attempt->promise.set_value({});
      }
    });
  });
  auto outcome = result.get();
  timed_out = attempt->timed_out;
  return outcome;
}

}  // namespace olv_dashboard::transport
