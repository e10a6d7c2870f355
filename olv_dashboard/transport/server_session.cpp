/*
 * Runs the server side of one HTTP/2 connection on nghttp2 and turns its frames into gRPC calls.
 * receive() feeds the peer's bytes through a filter into nghttp2, whose callbacks build a Stream
 * per request, hand it to a service and pass on its body. Replies return through a
 * StreamResponder, wait in the Stream and leave when collect_output() pulls frames. Nothing here
 * locks: code running elsewhere posts to the ConnectionPort instead. Both directions share one set
 * of counters, so unsent replies and held request bytes decide when windows reopen and calls
 * start. start() must succeed before anything is received or collected.
 */
#include "olv_dashboard/transport/server_session.h"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "olv_dashboard/transport/grpc_timeout.h"
#include "olv_dashboard/transport/status_headers.h"

namespace olv_dashboard::transport {
namespace {

std::string_view as_view(const std::uint8_t* p, std::size_t n) {
  return {reinterpret_cast<const char*>(p), n};
}

// The pair only points into the two strings, so both must outlive the nghttp2 submit call that
// takes it. With no flags set nghttp2 makes its own copy there and does not write through the
// pointers, which is why casting the const away is fine.
nghttp2_nv make_nv(const std::string& name, const std::string& value) {
  return nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                    reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(),
                    value.size(), NGHTTP2_NV_FLAG_NONE};
}

// The name-value pairs of a header block: on the stack for the usual few.
class NvList {
 public:
  void add(const std::string& name, const std::string& value) {
    if (size_ < kInline) {
      inline_[size_++] = make_nv(name, value);
      return;
    }
    // Runs once, on the 13th pair: the 12 inline ones are copied over so that data() can go on
    // returning one contiguous array.
    if (more_.empty()) more_.assign(inline_.begin(), inline_.end());
    more_.push_back(make_nv(name, value));
    ++size_;
  }
  const nghttp2_nv* data() const { return more_.empty() ? inline_.data() : more_.data(); }
  std::size_t size() const { return size_; }

 private:
  static constexpr std::size_t kInline = 12;
  std::array<nghttp2_nv, kInline> inline_;
  std::vector<nghttp2_nv> more_;
  std::size_t size_ = 0;
};

// The answer to a stream that comes while the server's budget is spent.
Status budget_spent() {
  return Status{StatusCode::ResourceExhausted, "the server holds as much unfinished work as it can; try again later",
                {}, {}};
}

// The result points into `fields`, which must stay alive and unchanged until the list has been
// submitted.
NvList make_nvs(const HeaderList& fields) {
  NvList out;
  for (const auto& [name, value] : fields) out.add(name, value);
  return out;
}

}  // namespace

// One request and its reply, owned by streams_ from its first header until close_stream() or
// connection_lost(). Its address must not change, since nghttp2 keeps it as the data source of the
// reply.
struct ServerSession::Stream {
  std::int32_t id = 0;
  RequestHead head;
  HeaderList trailers;
  bool request_ended = false;
  std::shared_ptr<StreamHandler> handler;
  std::shared_ptr<Responder> responder;
  // Cancelled whenever the stream goes away, also after a call that finished normally, so a
  // cancelled token alone does not mean failure.
  olv::runtime::CancellationSource abandon;
  std::unique_ptr<ConnectionPort::Timer> deadline;
  // The request's bytes against the server's budget; the call holds it too
  // and lets go once its request is done with.
  std::shared_ptr<MemoryCharge> charge;
  // Response side.
  bool response_started = false;
  bool response_written = false;  // the chunk with `end` has come
  bool deferred = false;          // the data source waits for more
  std::vector<Bytes> data;        // from data[first], offset bytes in
  // Chunks already sent are emptied but stay in the vector until all are out, so nothing is
  // shifted. With chunks of 10 and 5 bytes and 12 bytes sent, `first` is 1 and `offset` is 2.
  std::size_t first = 0;
  std::size_t offset = 0;
  std::optional<HeaderList> trailers_out;
  // Limits.
  std::size_t header_bytes = 0;  // of the header block being read
  bool oversized = false;        // the request's header list went over the limit
  bool oversized_token = false;  // ... with an authorization field among those dropped
  std::size_t held = 0;          // request bytes counted against the budget
  std::size_t unconsumed = 0;    // of those, not yet given back to the stream's window
  std::size_t queued = 0;        // reply bytes not yet sent
  std::uint32_t tick = 0;        // the stall clock when the stream last moved
  bool end_waiting = false;      // the request has ended; the call has not started
  std::size_t reserved = 0;      // counted while the call runs, until it writes its reply
  std::optional<HeaderList> end_trailers;

  // Turns false as soon as the whole reply is written, even if the client is still sending. Body
  // bytes that come later are given back to the window at once instead of being held.
  bool reading() const { return handler && !request_ended && !response_written; }
};

// Carries a call's reply to its session from whatever thread the call runs on. It holds the port
// weakly, so a call that outlives its connection writes into nothing.
class ServerSession::StreamResponder final : public Responder {
 public:
  StreamResponder(std::weak_ptr<ConnectionPort> port, std::int32_t id) : port_(std::move(port)), id_(id) {}

  void write(ResponseChunk chunk) override {
    auto port = port_.lock();
    if (!port) return;
    if (ServerSession* session = port->inside()) return session->write(id_, this, std::move(chunk));
    // The raw pointer is only compared with the stream's current responder, never dereferenced, so
    // the responder may be gone by the time the posted function runs.
    port->post([id = id_, self = this, chunk = std::move(chunk)](ServerSession& session) mutable {
      session.write(id, self, std::move(chunk));
    });
  }

  void waiting_outside() override {
    auto port = port_.lock();
    if (!port) return;
    if (ServerSession* session = port->inside()) return session->call_waits_outside(id_, this);
    port->post([id = id_, self = this](ServerSession& session) { session.call_waits_outside(id, self); });
  }

 private:
  std::weak_ptr<ConnectionPort> port_;
  std::int32_t id_;
};

// The nghttp2 callbacks. The user pointer is the session given in start(), so the session must
// stay at one address while nghttp2 holds it.
struct ServerSession::Callbacks {
  static ServerSession& self(void* user) { return *static_cast<ServerSession*>(user); }

  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    if (frame->hd.type != NGHTTP2_HEADERS) return 0;
    auto& s = self(user);
    if (frame->headers.cat != NGHTTP2_HCAT_REQUEST) {
      if (Stream* st = s.find(frame->hd.stream_id)) st->header_bytes = 0;  // trailers count on their own
      return 0;
    }
    auto stream = std::make_unique<Stream>();
    stream->id = frame->hd.stream_id;
    stream->tick = s.tick_;
    stream->head.headers.reserve(8);
    stream->head.extensions.connection = s.connection_;
    stream->head.extensions.abandoned = stream->abandon.token();
    if (s.budget_) {
      stream->charge = std::make_shared<MemoryCharge>(s.budget_);
      stream->head.extensions.request_memory = stream->charge;
    }
    s.streams_[stream->id] = std::move(stream);
    return 0;
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                       std::size_t namelen, const std::uint8_t* value, std::size_t valuelen, std::uint8_t,
                       void* user) {
    if (frame->hd.type != NGHTTP2_HEADERS) return 0;
    auto& s = self(user);
    Stream* st = s.find(frame->hd.stream_id);
    if (!st) return 0;
    const std::string_view n = as_view(name, namelen);
    const std::string_view v = as_view(value, valuelen);
    // Counts a field as HTTP/2 defines the header list size: name, value and 32 bytes more.
    // "grpc-timeout" with the value "5S" adds 12 + 2 + 32 = 46.
    st->header_bytes += namelen + valuelen + 32;
    // A marker in the name or the value shows that the filter put it in place of a field, so the
    // block is treated as over the limit however small its count is.
    const bool cut = s.filter_.replaced_in(st->id) &&
                     (LongFieldFilter::is_marker(n) || LongFieldFilter::is_marker(v));
    if (cut || st->header_bytes > s.settings_.max_header_list) {
      // Trailers over the limit fail the stream; request headers are
      // answered once the block has been read (the table must stay in step).
      if (frame->headers.cat != NGHTTP2_HCAT_REQUEST) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
      // The first excess frees what was gathered so far; the later fields of the block are then
      // dropped one by one and only looked at for an authorization name, which selects the status
      // in on_frame_recv().
      if (!st->oversized) {
        st->oversized = true;
        HeaderList().swap(st->head.headers);
      }
      if (n == "authorization") st->oversized_token = true;
      return 0;
    }
    if (frame->headers.cat != NGHTTP2_HCAT_REQUEST) {
      st->trailers.emplace_back(n, v);
    } else if (!n.starts_with(':')) {
      st->head.headers.emplace_back(n, v);
    } else if (n == ":method") {
      st->head.method = v;
    } else if (n == ":path") {
      st->head.uri = v;
    } else if (n == ":scheme") {
      st->head.scheme = v;
    } else if (n == ":authority") {
      st->head.authority = v;
    }
    return 0;
  }

  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    auto& s = self(user);
    const bool end_stream = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
    if (frame->hd.type == NGHTTP2_SETTINGS) {
      // Only the peer's own SETTINGS count as its greeting; an acknowledgement of ours does not.
      if (!(frame->hd.flags & NGHTTP2_FLAG_ACK)) s.greeted_ = true;
    } else if (frame->hd.type == NGHTTP2_HEADERS) {
      Stream* st = s.find(frame->hd.stream_id);
      if (!st) return 0;
      st->tick = s.tick_;
      // nghttp2 reports a HEADERS frame once its whole block has been read, so the limits are
      // judged on the full header list and the service sees every field.
      if (frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
        if (st->oversized) {
          s.refuse(*st, st->oversized_token
                            ? Status{StatusCode::Unauthenticated, "the authorization token is too large", {}, {}}
                            : Status{StatusCode::ResourceExhausted, "the request header fields are too large", {}, {}});
        } else if (s.budget_ && s.budget_->used() >= s.budget_->limit()) {
          s.refuse(*st, budget_spent());
        } else {
          s.dispatch(*st);
        }
        // Must follow dispatch() or refuse(): end_request() marks the request as ended but queues
        // or reports that end only when the stream has a handler.
        if (end_stream) s.end_request(*st, std::nullopt);
      } else if (end_stream) {
        s.end_request(*st, std::move(st->trailers));
      }
    } else if (frame->hd.type == NGHTTP2_DATA && end_stream) {
      if (Stream* st = s.find(frame->hd.stream_id)) s.end_request(*st, std::nullopt);
    }
    return 0;
  }

  static int on_data_chunk(nghttp2_session* session, std::uint8_t, std::int32_t stream_id,
                           const std::uint8_t* data, std::size_t len, void* user) {
    auto& s = self(user);
    Stream* st = s.find(stream_id);
    if (!st) {
      // Automatic window updates are off, so bytes of a stream no longer known must be consumed
      // too. Otherwise the connection's window would shrink by `len` for good.
      nghttp2_session_consume(session, stream_id, len);
      return 0;
    }
    st->tick = s.tick_;
    if (st->reading() && s.over_hard_limit(*st, len)) {
      // Past the server's hard limit this stream takes nothing more.
      s.answer_in_place(*st, budget_spent());
    }
    if (st->handler && !st->request_ended) st->handler->on_data({data, len});
    // A call that has answered keeps nothing of what it is sent.
    if (st->reading()) {
      if (st->charge) st->charge->add(len);
      s.hold(*st, len);
    } else {
      nghttp2_session_consume(session, stream_id, len);
    }
    return 0;
  }

  static int on_frame_send(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
    if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
    if (!(frame->hd.flags & NGHTTP2_FLAG_END_STREAM)) return 0;
    // The whole response went out before the request ended: the rest of
    // the request is not needed, so the client may stop sending it.
    Stream* st = self(user).find(frame->hd.stream_id);
    if (st && !st->request_ended) {
      nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, frame->hd.stream_id, NGHTTP2_NO_ERROR);
    }
    return 0;
  }

  static int on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t error_code, void* user) {
    self(user).close_stream(stream_id, error_code);
    return 0;
  }

  // Copies queued reply bytes into nghttp2's frame buffer. It either fills the buffer, returns
  // what there is, defers when nothing is queued and more is to come, or flags the end once the
  // last chunk has been written.
  static ssize_t read_data(nghttp2_session* session, std::int32_t stream_id, std::uint8_t* buf,
                           std::size_t length, std::uint32_t* flags, nghttp2_data_source* source, void* user) {
    auto& s = self(user);
    auto* st = static_cast<Stream*>(source->ptr);
    std::size_t n = 0;
    while (n < length && st->first < st->data.size()) {
      Bytes& front = st->data[st->first];
      const std::size_t k = std::min(length - n, front.size() - st->offset);
      std::memcpy(buf + n, front.data() + st->offset, k);
      n += k;
      st->offset += k;
      if (st->offset == front.size()) {
        // Swapping with an empty buffer frees the chunk's memory now; clear() would keep its
        // capacity until the whole queue had drained.
        Bytes().swap(front);
        ++st->first;
        st->offset = 0;
      }
    }
    if (st->first == st->data.size()) {
      st->data.clear();
      st->first = 0;
    }
    if (n > 0) {
      s.sent_reply_bytes(*st, n);
      st->tick = s.tick_;
    }
    if (!st->data.empty()) return static_cast<ssize_t>(n);
    if (!st->response_written) {
      if (n > 0) return static_cast<ssize_t>(n);
      // nghttp2 does not ask this stream for data again until write() sees the flag and resumes
      // it.
      st->deferred = true;
      return NGHTTP2_ERR_DEFERRED;
    }
    *flags |= NGHTTP2_DATA_FLAG_EOF;
    // With trailers the DATA frame must not end the stream; the trailing HEADERS frame submitted
    // here carries END_STREAM instead.
    if (st->trailers_out) {
      *flags |= NGHTTP2_DATA_FLAG_NO_END_STREAM;
      auto nvs = make_nvs(*st->trailers_out);
      if (nghttp2_submit_trailer(session, stream_id, nvs.data(), nvs.size()) != 0) {
        return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
      }
    }
    return static_cast<ssize_t>(n);
  }
};

ServerSession::ServerSession(const std::vector<std::shared_ptr<Service>>& services, ConnectionInfo connection,
                             std::weak_ptr<ConnectionPort> port, SessionSettings settings,
                             std::shared_ptr<MemoryBudget> budget)
    : services_(services),
      connection_(std::move(connection)),
      port_(std::move(port)),
      settings_(settings),
      budget_(budget),
      reply_charge_(std::move(budget)) {}

ServerSession::~ServerSession() {
  connection_lost("connection closed");
  if (session_) nghttp2_session_del(session_);
}

// Creates the nghttp2 session and queues the server's SETTINGS, which leave with the first
// collect_output(). False means the session cannot be used; whatever was created is freed here or
// by the destructor.
bool ServerSession::start() {
  nghttp2_session_callbacks* cbs = nullptr;
  if (nghttp2_session_callbacks_new(&cbs) != 0) return false;
  nghttp2_session_callbacks_set_on_begin_headers_callback(cbs, &Callbacks::on_begin_headers);
  nghttp2_session_callbacks_set_on_header_callback(cbs, &Callbacks::on_header);
  nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, &Callbacks::on_frame_recv);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs, &Callbacks::on_data_chunk);
  nghttp2_session_callbacks_set_on_frame_send_callback(cbs, &Callbacks::on_frame_send);
  nghttp2_session_callbacks_set_on_stream_close_callback(cbs, &Callbacks::on_stream_close);
  nghttp2_option* option = nullptr;
  if (nghttp2_option_new(&option) != 0) {
    nghttp2_session_callbacks_del(cbs);
    return false;
  }
  // The window reopens as the calls let go of what they were sent.
  nghttp2_option_set_no_auto_window_update(option, 1);
  const int rv = nghttp2_session_server_new2(&session_, cbs, this, option);
  nghttp2_option_del(option);
  // nghttp2 has copied the callbacks and options by now, so both are freed whether or not the
  // session was created.
  nghttp2_session_callbacks_del(cbs);
  if (rv != 0) return false;
  const nghttp2_settings_entry entries[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, settings_.max_streams},
                                            {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, settings_.stream_window},
                                            {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, settings_.max_header_list}};
  if (nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, entries, std::size(entries)) != 0) return false;
  // SETTINGS set only the windows of streams. The connection's window, stream 0, starts at 65535
  // bytes and has to be raised on its own.
  return nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0,
                                               static_cast<std::int32_t>(settings_.connection_window)) == 0;
}

// False means the connection is beyond repair and must be closed. A stream's own failure is
// handled inside nghttp2 with a reset and does not show here.
bool ServerSession::receive(std::span<const std::uint8_t> bytes) {
  pieces_.clear();
  filter_.feed(bytes, pieces_);
  for (const auto& piece : pieces_) {
    const auto part = filter_.bytes(bytes, piece);
    if (nghttp2_session_mem_recv(session_, part.data(), part.size()) < 0) return false;
  }
  // The calls whose requests this read ended start now, after any reset
  // the same read carried for them.
  resume_ends();
  return true;
}

// `max` is checked before each piece nghttp2 hands out, not after, so `out` can end up longer by
// part of one piece. Bytes already in `out` count towards it.
void ServerSession::collect_output(Bytes& out, std::size_t max) {
  auto take = [&] {
    while (out.size() < max) {
      const std::uint8_t* data = nullptr;
      const ssize_t n = nghttp2_session_mem_send(session_, &data);
      if (n <= 0) break;
      out.insert(out.end(), data, data + n);
    }
  };
  const std::size_t backlog = reply_backlog_;
  take();
  bool more = false;
  // Sending has just shrunk the reply backlog, which may be what held requests back, so they are
  // tried again at once.
  if (starving_ && reply_backlog_ < backlog) {
    refill();
    more = true;
  }
  if (!ends_.empty() && may_start()) {
    resume_ends();
    more = true;
  }
  // Window updates and answers queued just now go out with the rest.
  if (more) take();
}

bool ServerSession::finished() const {
  return !nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_);
}

// Names the last stream processed, so the client knows that later ones were not handled and can be
// sent again elsewhere. Streams already open run on.
void ServerSession::shut_down() {
  nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(session_),
                        NGHTTP2_NO_ERROR, nullptr, 0);
}

void ServerSession::connection_lost(const std::string& reason) {
  // The map is emptied before any handler is told. A handler that writes from within on_failure()
  // or on_closed() then finds no stream, and the loop is not disturbed.
  auto streams = std::move(streams_);
  streams_.clear();
  ends_.clear();
  reserved_ = 0;
  for (auto& [id, st] : streams) {
    sent_reply_bytes(*st, st->queued);
    if (budget_) budget_->give_back_overdraft(st.get());
    if (st->handler && !st->request_ended) st->handler->on_failure(BodyFailure{std::nullopt, reason});
    if (st->handler) st->handler->on_closed();
    st->abandon.cancel();
  }
}

void ServerSession::room_came_back() { refill(); }

void ServerSession::call_waits_outside(std::int32_t stream_id, const Responder* from) {
  Stream* st = find(stream_id);
  // The responder is compared as well as the id, so a call that was already answered in its place
  // cannot change the stream's accounting.
  if (st && st->responder.get() == from) stop_running(*st);
}

ServerSession::Stream* ServerSession::find(std::int32_t id) {
  auto it = streams_.find(id);
  return it == streams_.end() ? nullptr : it->second.get();
}

void ServerSession::dispatch(Stream& st) {
  auto responder = std::make_shared<StreamResponder>(port_, st.id);
  // Set before the service is called, because the service may answer at once and write() accepts
  // only the stream's current responder.
  st.responder = responder;
  for (const auto& [name, value] : st.head.headers) {
    if (name != "grpc-timeout") continue;
    if (auto timeout = parse_grpc_timeout(value)) {
      if (auto port = port_.lock()) {
        // The timer keeps the id, not the stream, which may be closed when it fires; expire()
        // looks it up again.
        st.deadline = port->start_timer(*timeout, [id = st.id](ServerSession& s) { s.expire(id); });
      }
    }
    break;
  }
  std::shared_ptr<Service> service;
  const std::string_view path = st.head.path();
  // The service name lies between the first two slashes: "/pkg.Echo/Say" gives "pkg.Echo". A path
  // without a second slash matches nothing and is answered as unimplemented.
  if (path.size() > 1 && path[0] == '/') {
    const std::size_t slash = path.find('/', 1);
    if (slash != std::string_view::npos) {
      const std::string_view name = path.substr(1, slash - 1);
      for (const auto& candidate : services_) {
        // There is no break, so of two services with the same name the later one in the list takes
        // the call.
        if (candidate->name() == name) service = candidate;
      }
    }
  }
  if (service) st.handler = service->call(std::move(st.head), responder);
  if (!st.handler) {
    if (!service) write_unimplemented(*responder);
    st.handler = std::make_shared<DiscardingHandler>();
  }
}

// Safe to repeat: only the first end counts. The handler does not hear of it here but from
// resume_ends(), unless the reply is already written and there is nothing left to make room for.
void ServerSession::end_request(Stream& st, std::optional<HeaderList> trailers) {
  if (st.request_ended) return;
  st.request_ended = true;
  // The session adds no more bytes to the request; the call keeps its charge.
  st.charge.reset();
  if (budget_) budget_->give_back_overdraft(&st);
  if (!st.handler) return;
  if (st.response_written) return st.handler->on_end(std::move(trailers));
  st.end_waiting = true;
  st.end_trailers = std::move(trailers);
  ends_.push_back(st.id);
}

// Counts replies waiting to be sent plus what running calls have reserved for replies not yet
// written.
bool ServerSession::may_start() const {
  // While the peer does not take the replies it has, no new call starts.
  return reply_backlog_ + reserved_ < settings_.reply_budget;
}

void ServerSession::resume_ends() {
  while (!ends_.empty() && may_start()) {
    Stream* next = find(ends_.front());
    ends_.pop_front();
    // An id may outlast its stream, or the stream may have been answered while it waited; both are
    // skipped without taking any room.
    if (!next || !next->end_waiting) continue;
    next->end_waiting = false;
    const auto handler = next->handler;
    // A reservation is at least a quarter of the reply budget. With nothing queued and calls
    // expecting less than that, four start and the fifth waits until one finishes or its
    // reservation is dropped.
    next->reserved = std::max(settings_.reply_budget / 4, handler->expected_reply_bytes());
    reserved_ += next->reserved;
    // The flag and the reservation must be settled first: on_end() may write the whole reply at
    // once, and write() then takes the reservation back.
    handler->on_end(std::move(next->end_trailers));
  }
}

// Harmless when repeated, as the reservation is zero after the first time.
void ServerSession::stop_running(Stream& st) {
  reserved_ -= st.reserved;
  st.reserved = 0;
}

// The stream's count, the connection's backlog and the charge on the server's budget move
// together, here and in sent_reply_bytes(); changing one alone would leave room lost or counted
// twice.
void ServerSession::queue_reply_bytes(Stream& st, std::size_t bytes) {
  st.queued += bytes;
  reply_backlog_ += bytes;
  reply_charge_.add(bytes);
}

void ServerSession::sent_reply_bytes(Stream& st, std::size_t bytes) {
  st.queued -= bytes;
  reply_backlog_ -= bytes;
  reply_charge_.remove(bytes);
}

void ServerSession::write(std::int32_t stream_id, const Responder* from, ResponseChunk chunk) {
  Stream* st = find(stream_id);
  // Drops writes that come too late: the stream is closed, its call was replaced by
  // answer_in_place(), or the last chunk has already come.
  if (!st || st->responder.get() != from || st->response_written) return;
  // The head must come first and only once; a chunk that breaks this order is dropped whole.
  if (chunk.head) {
    if (st->response_started) return;
  } else if (!st->response_started) {
    return;
  }
  // A reply without body or trailers ends with its HEADERS frame, so no data source is set up for
  // it.
  const bool headers_only = chunk.end && chunk.data.empty() && !chunk.trailers;
  if (!chunk.data.empty()) {
    // Empty data is not queued, so each queued chunk gives read_data() at least one byte.
    queue_reply_bytes(*st, chunk.data.size());
    st->data.push_back(std::move(chunk.data));
  }
  if (chunk.trailers) st->trailers_out = std::move(chunk.trailers);
  if (chunk.end) {
    st->response_written = true;
    stop_running(*st);
    release(*st);
  }
  if (chunk.head) return submit_head(*st, std::move(*chunk.head), headers_only);
  if (st->deferred) {
    st->deferred = false;
    nghttp2_session_resume_data(session_, stream_id);
  }
}

void ServerSession::submit_head(Stream& st, ResponseChunk::Head head, bool end_stream) {
  st.response_started = true;
  // The deadline covers only the time until the reply starts; a reply already on its way is not
  // cut off by it.
  st.deadline.reset();
  static const std::string status_name = ":status";
  const std::string status = std::to_string(head.status);
  NvList nvs;
  nvs.add(status_name, status);
  for (const auto& [name, value] : head.headers) nvs.add(name, value);
  nghttp2_data_provider provider{};
  provider.source.ptr = &st;
  provider.read_callback = &Callbacks::read_data;
  if (nghttp2_submit_response(session_, st.id, nvs.data(), nvs.size(), end_stream ? nullptr : &provider) != 0) {
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, st.id, NGHTTP2_INTERNAL_ERROR);
  }
}

void ServerSession::expire(std::int32_t stream_id) {
  Stream* st = find(stream_id);
  if (!st || st->response_started) return;
  answer_in_place(*st, Status{StatusCode::Cancelled, "Timeout expired", {}, {}});
}

// Ends a call from the session's side. The old handler is told on_closed() and replaced, and
// dropping the responder makes write() ignore whatever the call still sends. A reply not yet begun
// becomes a status in the headers alone.
void ServerSession::answer_in_place(Stream& st, const Status& status) {
  if (st.handler) st.handler->on_closed();
  st.handler = std::make_shared<DiscardingHandler>();
  st.responder.reset();
  st.charge.reset();
  st.abandon.cancel();
  st.end_waiting = false;
  if (st.response_started) {
    // Part of a reply went out already: the stream can only be cut off.
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, st.id, NGHTTP2_ENHANCE_YOUR_CALM);
    return;
  }
  st.response_written = true;
  stop_running(st);
  release(st);
  submit_head(st, {200, status_response_headers(status)}, true);
}

// For a request that never reached a service: there is no call to tell and nothing held or
// reserved to give back. The handler set here swallows any body that still comes.
void ServerSession::refuse(Stream& st, const Status& status) {
  st.handler = std::make_shared<DiscardingHandler>();
  st.charge.reset();
  st.response_written = true;
  submit_head(st, {200, status_response_headers(status)}, true);
}

bool ServerSession::over_hard_limit(const Stream& st, std::size_t bytes) const {
  // The stream that holds the server's overdraft is exempt, so one request can still run to its
  // end and free room.
  return budget_ && budget_->used() + bytes > budget_->hard_limit() && !budget_->holds_overdraft(&st);
}

// Takes in body bytes the call keeps. They stay in `held` until the reply is written, while
// `unconsumed` is just the part whose stream window has not been reopened.
void ServerSession::hold(Stream& st, std::size_t bytes) {
  st.held += bytes;
  request_held_ += bytes;
  // The connection's window always reopens, so that the stream allowed to
  // go on is never stuck behind those held back; each of those is held to
  // its own stream window.
  nghttp2_session_consume_connection(session_, bytes);
  if (may_take(st)) {
    nghttp2_session_consume_stream(session_, st.id, bytes);
  } else {
    st.unconsumed += bytes;
    starving_ = true;
    if (budget_ && budget_->crowded()) budget_->wait_for_room(port_);
  }
}

bool ServerSession::may_take(const Stream& st) const {
  // The one stream of the server that may read on above the shared flow
  // limit does so whatever else holds back: it is what keeps every
  // connection from waiting for every other.
  if (budget_ && budget_->holds_overdraft(&st)) return true;
  if (reply_backlog_ >= settings_.reply_budget) return false;
  if (request_held_ + reply_backlog_ > settings_.request_budget) {
    // Over the budget only the oldest request still being read moves on.
    for (const auto& [id, other] : streams_) {
      // If streams 1, 3 and 5 are being read, only 1 gets its window back; when it has been read
      // or answered, 3 is next.
      if (id < st.id && other->reading()) return false;
    }
  }
  // Has a side effect: under crowding it may claim the overdraft for this stream. Ask only when
  // the window is reopened on a yes, as hold() and refill() do.
  return !budget_ || !budget_->crowded() || budget_->take_overdraft(&st);
}

// Called when a reply is complete. What the request held no longer counts, and the room may let
// other streams of this connection go on.
void ServerSession::release(Stream& st) {
  if (budget_) budget_->give_back_overdraft(&st);
  request_held_ -= st.held;
  st.held = 0;
  if (st.unconsumed > 0) {
    nghttp2_session_consume_stream(session_, st.id, st.unconsumed);
    st.unconsumed = 0;
  }
  if (starving_) refill();
}

// Tries each held-back stream again and sets `starving_` anew, so the flag is true afterwards only
// if at least one still waits.
void ServerSession::refill() {
  starving_ = false;
  for (auto& [id, st] : streams_) {
    if (st->unconsumed == 0) continue;
    if (may_take(*st)) {
      nghttp2_session_consume_stream(session_, id, st->unconsumed);
      st->unconsumed = 0;
    } else {
      starving_ = true;
    }
  }
  // Held back by the other connections: they say when there is room.
  if (starving_ && budget_ && budget_->crowded()) budget_->wait_for_room(port_);
}

// Advances the stall clock by one and resets streams that have not moved. With `ticks` at 4, a
// stream that last moved at tick 10 is reset at tick 14, or at 11 if the server is crowded and it
// has reply bytes queued.
void ServerSession::sweep(std::uint32_t ticks) {
  ++tick_;
  const bool window_open = nghttp2_session_get_local_window_size(session_) > 0;
  // While the server is short of room, a reply its peer does not take is
  // given up after one tick.
  const bool crowded = budget_ && budget_->crowded();
  std::vector<std::int32_t> stalled;
  for (auto& [id, st] : streams_) {
    // A request that waits for the window we hold back is not stalled.
    if (st->reading() && (!window_open || nghttp2_session_get_stream_local_window_size(session_, id) <= 0)) {
      st->tick = tick_;
      continue;
    }
    const bool waiting = st->reading() || st->queued > 0;
    const std::uint32_t allowed = crowded && st->queued > 0 ? 1 : ticks;
    // Unsigned subtraction keeps the age right when the clock wraps around.
    if (waiting && tick_ - st->tick >= allowed) stalled.push_back(id);
  }
  for (const auto id : stalled) nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
}

void ServerSession::close_stream(std::int32_t id, std::uint32_t error_code) {
  auto it = streams_.find(id);
  if (it == streams_.end()) return;
  // Taken out of the map before anything else, so that refill() does not see it and a handler
  // writing from within its callbacks finds no stream.
  std::unique_ptr<Stream> st = std::move(it->second);
  streams_.erase(it);
  sent_reply_bytes(*st, st->queued);
  request_held_ -= st->held;
  stop_running(*st);
  if (budget_) budget_->give_back_overdraft(st.get());
  if (starving_) refill();
  // Only a request cut short counts as a failure; one that had ended gets on_closed() alone.
  if (st->handler && !st->request_ended) st->handler->on_failure(BodyFailure{error_code, {}});
  if (st->handler) st->handler->on_closed();
  st->abandon.cancel();
}

}  // namespace olv_dashboard::transport
