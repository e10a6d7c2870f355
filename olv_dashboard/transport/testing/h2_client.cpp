/*
 * Drives one HTTP/2 client connection over a blocking TCP socket, with nghttp2 building and
 * parsing frames while this code moves the bytes. Public calls queue frames in the session and
 * flush() writes them out; pump() reads the socket and feeds the session, whose callbacks record
 * the replies in streams_. Request bodies are pulled: send() and send_trailers() fill a stream's
 * queue, and nghttp2 empties it through Callbacks::read during flush(). A response advances only
 * while pump() runs, directly or under one of the waiting calls.
 */
#include "olv_dashboard/transport/testing/h2_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <nghttp2/nghttp2.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace olv_dashboard::transport::testing {
namespace {

// The result points into both strings and copies nothing, so they must live until the nghttp2 call
// that takes the array returns. The casts are there because nghttp2_nv has non-const pointers.
nghttp2_nv nv(const std::string& name, const std::string& value) {
  return nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                    reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(),
                    value.size(), NGHTTP2_NV_FLAG_NONE};
}

}  // namespace

// Headers win over trailers, so a grpc-status is found both in a reply that has only headers and
// in one that sends it after the data. The match is exact, so ask in lower case, as HTTP/2 sends
// names.
std::optional<std::string> RawResponse::field(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (n == name) return v;
  }
  if (trailers) {
    for (const auto& [n, v] : *trailers) {
      if (n == name) return v;
    }
  }
  return std::nullopt;
}

HeaderList grpc_request_headers() {
  return {{"content-type", "application/grpc"}, {"te", "trailers"}};
}

// The length is not tied to any payload, so a test can announce bytes it never sends. A length of
// 300 with flag 0 gives 0, 0, 0, 1, 44.
Bytes prefix(std::uint32_t length, std::uint8_t flag) {
  return {flag, static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
          static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

Bytes frame(std::span<const std::uint8_t> payload, std::uint8_t flag) {
  Bytes out = prefix(static_cast<std::uint32_t>(payload.size()), flag);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

struct H2Client::Callbacks {
  // The user pointer is the H2Client given to nghttp2 in connect(), so the object must stay at one
  // address while its session lives.
  static H2Client& self(void* user) { return *static_cast<H2Client*>(user); }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t namelen,
                       const std::uint8_t* value, std::size_t valuelen, std::uint8_t, void* user) {
    if (frame->hd.type != NGHTTP2_HEADERS) return 0;
    auto& r = self(user).streams_[frame->hd.stream_id].response;
    std::string n(reinterpret_cast<const char*>(name), namelen);
    std::string v(reinterpret_cast<const char*>(value), valuelen);
    // A later header block on a stream that already has its status is the trailers. The list is
    // created on its first field, so trailers stays empty when none came.
    if (frame->headers.cat == NGHTTP2_HCAT_HEADERS && r.status) {
      if (!r.trailers) r.trailers.emplace();
      r.trailers->emplace_back(std::move(n), std::move(v));
    } else if (n == ":status") {
      r.status = static_cast<unsigned>(std::stoul(v));
    } else {
      r.headers.emplace_back(std::move(n), std::move(v));
    }
    return 0;
  }

  static int on_data(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data, std::size_t len,
                     void* user) {
    auto& c = self(user);
    auto& r = c.streams_[id].response;
    r.data.insert(r.data.end(), data, data + len);
    // Automatic window updates are off, so the windows reopen only for bytes reported here.
    // Without this call a long reply would stall once the window is used up.
    if (c.reading_) nghttp2_session_consume(c.session_, id, len);
    return 0;
  }

  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    auto& c = self(user);
    if (frame->hd.type == NGHTTP2_PING && (frame->hd.flags & NGHTTP2_FLAG_ACK)) ++c.pongs_;
    auto it = c.streams_.find(frame->hd.stream_id);
    // Stream 0 carries connection frames, and a stream dropped with forget() has no entry. Using
    // find() rather than operator[] keeps late frames from creating it again.
    if (it == c.streams_.end() || frame->hd.stream_id == 0) return 0;
    auto& r = it->second.response;
    if ((frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
        (frame->hd.flags & NGHTTP2_FLAG_END_STREAM)) {
      r.ended = true;
      c.complete(frame->hd.stream_id);
    } else if (frame->hd.type == NGHTTP2_RST_STREAM) {
      r.reset = frame->rst_stream.error_code;
      c.complete(frame->hd.stream_id);
    }
    return 0;
  }

  static int on_close(nghttp2_session*, std::int32_t id, std::uint32_t error_code, void* user) {
    auto& c = self(user);
    auto it = c.streams_.find(id);
    // Covers streams that close with neither an end nor a reset from the server, such as after a
    // local reset(), so a wait on them returns. The complete() check keeps a stream already
    // recorded by on_frame_recv from being reported again here.
    if (it != c.streams_.end() && !it->second.response.complete()) {
      it->second.response.reset = error_code;
      c.complete(id);
    }
    return 0;
  }

  // nghttp2 calls this when it can send DATA for the stream, with length already bounded by flow
  // control. With chunks of 3 and 10 bytes and a length of 8, it copies 3 and then 5, leaving the
  // second chunk at offset 5.
  static ssize_t read(nghttp2_session* session, std::int32_t id, std::uint8_t* buf, std::size_t length,
                      std::uint32_t* flags, nghttp2_data_source*, void* user) {
    Outgoing& out = self(user).streams_[id].out;
    std::size_t n = 0;
    while (n < length && !out.chunks.empty()) {
      Bytes& front = out.chunks.front();
      const std::size_t k = std::min(length - n, front.size() - out.offset);
      std::memcpy(buf + n, front.data() + out.offset, k);
      n += k;
      out.offset += k;
      if (out.offset == front.size()) {
        out.chunks.erase(out.chunks.begin());
        out.offset = 0;
      }
    }
    // Returns plain data when the buffer filled first, or when the queue ran dry but more may
    // follow. Only an empty queue with the end requested goes on to the EOF flag.
    if (!out.chunks.empty() || (n > 0 && !out.end)) return static_cast<ssize_t>(n);
    if (!out.end) {
      // Deferred means nghttp2 will not ask again by itself; resume() has to wake the stream when
      // something is queued.
      out.deferred = true;
      return NGHTTP2_ERR_DEFERRED;
    }
    *flags |= NGHTTP2_DATA_FLAG_EOF;
    // With trailers the last DATA frame must not end the stream, because the trailing HEADERS
    // frame does that.
    if (out.trailers) {
      *flags |= NGHTTP2_DATA_FLAG_NO_END_STREAM;
      std::vector<nghttp2_nv> nvs;
      for (const auto& [name, value] : *out.trailers) nvs.push_back(nv(name, value));
      nghttp2_submit_trailer(session, id, nvs.data(), nvs.size());
    }
    return static_cast<ssize_t>(n);
  }
};

void H2Client::complete(std::int32_t id) {
  auto& r = streams_[id].response;
  r.done_at = std::chrono::steady_clock::now();
  // The hook runs inside an nghttp2 callback, where sending or receiving on the session is not
  // allowed, so it must not call methods that flush or pump. It may call forget(), as r is not
  // used afterwards.
  if (on_complete) on_complete(id, r);
}

std::expected<std::unique_ptr<H2Client>, std::string> H2Client::connect(std::uint16_t port, const std::string& host,
                                                                       bool reading) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(std::string("socket: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // The message is built before close(), which may change errno.
    std::string error = std::string("connect: ") + std::strerror(errno);
    ::close(fd);
    return std::unexpected(error);
  }
  // Sends small frames at once instead of holding them back to be merged.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // From here the client owns the socket, so an early return closes it.
  std::unique_ptr<H2Client> client(new H2Client(fd));
  nghttp2_session_callbacks* cbs = nullptr;
  nghttp2_session_callbacks_new(&cbs);
  nghttp2_session_callbacks_set_on_header_callback(cbs, &Callbacks::on_header);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs, &Callbacks::on_data);
  nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, &Callbacks::on_frame_recv);
  nghttp2_session_callbacks_set_on_stream_close_callback(cbs, &Callbacks::on_close);
  // Windows reopen as this client takes what it was sent.
  nghttp2_option* option = nullptr;
  nghttp2_option_new(&option);
  nghttp2_option_set_no_auto_window_update(option, 1);
  nghttp2_session_client_new2(&client->session_, cbs, client.get(), option);
  nghttp2_option_del(option);
  nghttp2_session_callbacks_del(cbs);
  client->reading_ = reading;
  if (reading) {
    client->read_replies();
  } else {
    // A stream window of 0 keeps the server from sending DATA once it applies the setting, while
    // headers still pass.
    const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 0}};
    nghttp2_submit_settings(client->session_, NGHTTP2_FLAG_NONE, settings, 1);
  }
  if (!client->flush()) return std::unexpected(std::string("cannot send the connection preface"));
  return client;
}

H2Client::H2Client(int fd) : fd_(fd) {}

H2Client::~H2Client() {
  if (session_) nghttp2_session_del(session_);
  if (fd_ >= 0) ::close(fd_);
}

std::int32_t H2Client::start(std::string_view path, const HeaderList& headers, bool end_stream) {
  // Named strings rather than temporaries, because nv() keeps pointers into them until the request
  // is submitted.
  const std::string method = ":method", post = "POST", scheme = ":scheme", http = "http", authority = ":authority",
                    host = "127.0.0.1", path_name = ":path", path_value(path);
  std::vector<nghttp2_nv> nvs{nv(method, post), nv(scheme, http), nv(authority, host), nv(path_name, path_value)};
  for (const auto& [name, value] : headers) nvs.push_back(nv(name, value));
  nghttp2_data_provider provider{};
  provider.read_callback = &Callbacks::read;
  const std::int32_t id =
      nghttp2_submit_request(session_, nullptr, nvs.data(), nvs.size(), end_stream ? nullptr : &provider, nullptr);
  // The entry must exist before replies arrive, since on_frame_recv ignores streams it cannot
  // find. A negative id is an nghttp2 error and gets no entry.
  if (id > 0) streams_[id];
  flush();
  return id;
}

void H2Client::send(std::int32_t id, std::span<const std::uint8_t> bytes, bool end_stream) {
  Outgoing& out = streams_[id].out;
  if (!bytes.empty()) out.chunks.emplace_back(bytes.begin(), bytes.end());
  out.end = out.end || end_stream;
  resume(id);
}

void H2Client::send_trailers(std::int32_t id, const HeaderList& trailers) {
  Outgoing& out = streams_[id].out;
  out.trailers = trailers;
  out.end = true;
  resume(id);
}

void H2Client::reset(std::int32_t id, std::uint32_t error_code) {
  nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, error_code);
  flush();
}

std::size_t H2Client::unsent(std::int32_t id) {
  const Outgoing& out = streams_[id].out;
  std::size_t n = 0;
  for (const auto& chunk : out.chunks) n += chunk.size();
  // The offset counts bytes of the first chunk already handed to nghttp2, so chunks of 10 and 4
  // with an offset of 6 leave 8.
  return n - out.offset;
}

void H2Client::read_replies() {
  reading_ = true;
  // Room for the largest replies the tests ask for.
  const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 16 << 20}};
  nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, 1);
  // SETTINGS changes only the stream windows; the connection window, stream 0, needs its own call.
  nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, 256 << 20);
  flush();
}

bool H2Client::sync(std::chrono::milliseconds timeout) {
  // The count runs over the whole connection, so the target is relative: after 2 answers this call
  // waits for the third.
  const int expected = pongs_ + 1;
  nghttp2_submit_ping(session_, NGHTTP2_FLAG_NONE, nullptr);
  pump(timeout, [&] { return pongs_ >= expected; });
  return pongs_ >= expected;
}

bool H2Client::hang_up(std::chrono::milliseconds timeout) {
  // Queued frames must leave first, since nothing can be sent after the write side is shut.
  flush();
  ::shutdown(fd_, SHUT_WR);
  pump(timeout);
  return closed_;
}

void H2Client::resume(std::int32_t id) {
  Outgoing& out = streams_[id].out;
  if (out.deferred) {
    out.deferred = false;
    nghttp2_session_resume_data(session_, id);
  }
  flush();
}

bool H2Client::flush() {
  for (;;) {
    const std::uint8_t* data = nullptr;
    // The returned bytes stay valid only until the next call on the session, so the inner loop
    // sends them fully, across partial writes, before asking for more.
    const ssize_t n = nghttp2_session_mem_send(session_, &data);
    if (n < 0) return false;
    if (n == 0) return true;
    std::size_t sent = 0;
    while (sent < static_cast<std::size_t>(n)) {
      const ssize_t k = ::send(fd_, data + sent, static_cast<std::size_t>(n) - sent, MSG_NOSIGNAL);
      if (k < 0) {
        if (errno == EINTR) continue;
        closed_ = true;
        return false;
      }
      sent += static_cast<std::size_t>(k);
    }
  }
}

void H2Client::pump(std::chrono::milliseconds timeout, const std::function<bool()>& until) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::uint8_t buf[64 * 1024];
  while (!closed_) {
    // Flushing on each round sends the acknowledgements and window updates that the last received
    // bytes caused, before the condition is tested or poll() blocks.
    flush();
    if (until && until()) return;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    // Timeouts and interrupted polls go back to the top, where the deadline decides.
    if (ready <= 0) continue;
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      closed_ = true;
      return;
    }
    if (nghttp2_session_mem_recv(session_, buf, static_cast<std::size_t>(n)) < 0) {
      closed_ = true;
      return;
    }
  }
}

const RawResponse& H2Client::wait(std::int32_t id, std::chrono::milliseconds timeout) {
  // pump() also stops on timeout or a lost connection, so the caller has to check complete() on
  // the result. The reference stays valid until forget() or the client's end.
  pump(timeout, [&] { return streams_[id].response.complete(); });
  return streams_[id].response;
}

const RawResponse& H2Client::wait_headers(std::int32_t id, std::chrono::milliseconds timeout) {
  pump(timeout, [&] {
    const auto& r = streams_[id].response;
    return r.status.has_value() || r.complete();
  });
  return streams_[id].response;
}

RawResponse unary_call(std::uint16_t port, std::string_view path, std::span<const std::uint8_t> body,
                       const HeaderList& headers) {
  auto client = H2Client::connect(port);
  // A failed connection gives an empty response: no status and complete() false.
  if (!client) return {};
  const std::int32_t id = (*client)->start(path, headers);
  (*client)->send(id, body, true);
  // The response is copied out before the client and its stream map are destroyed.
  return (*client)->wait(id);
}

}  // namespace olv_dashboard::transport::testing
