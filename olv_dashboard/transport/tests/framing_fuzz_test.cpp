// Random input for the server's reading side: length-prefixed gRPC messages
// split anywhere (with the reader's answers checked against the messages
// that were framed), and HTTP/2 connections of random frames, well-formed
// request streams and damaged bytes fed to a server session without a
// socket. No crash, no large allocation; a session that refuses the bytes
// says so with its return value.

#include <nghttp2/nghttp2.h>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "olv_dashboard/transport/message_reader.h"
#include "olv_dashboard/transport/server_session.h"
#include "tools/testing/fuzz.h"

namespace olv_dashboard::transport {
namespace {

namespace fz = olv::test::fuzz;

// Writes the flag and then the length from its highest byte down, so a length of 5 ends in 0, 0,
// 0, 5. The length is passed apart from any payload, which lets callers announce a wrong one.
void put_prefix(fz::Bytes& out, std::uint8_t flag, std::uint32_t length) {
  out.push_back(flag);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(length >> shift));
}

// Each case frames random messages, may damage the bytes, and feeds them to a fresh MessageReader
// in random pieces. Undamaged bodies whose messages fit the limit must come back equal and in
// order; a reported failure must carry an error code and a text.
TEST(TransportFuzz, MessageReaderGivesBackWhatWasFramed) {
  const std::uint64_t seed = fz::seed(0x6d736772);
  fz::Current current("grpc-message-reader", seed);
  // A damaged prefix can announce nearly 4 GiB while the body stays small, so this 16 MiB bound is
  // aimed at memory taken on the word of the prefix alone.
  fz::limit_allocations(16 << 20);
  const std::size_t count = fz::cases(100000);
  for (std::size_t i = 0; i < count; ++i) {
    // Every case has its own generator from seed + i, so case i does not depend on the ones run
    // before it.
    fz::Rng rng(seed + i);
    // The small limits fall below the 80 asked for as payload bound, so some bodies hold messages
    // the reader should find too large.
    const std::size_t limit = rng.chance(50) ? kDefaultDecodingLimit : rng.below(64);
    // A body of messages; sometimes damaged (a flag, a length, a cut).
    std::vector<fz::Bytes> messages;
    fz::Bytes body;
    for (std::size_t m = 0, n = rng.size(6); m < n; ++m) {
      fz::Bytes payload = fz::random_bytes(rng, 80);
      put_prefix(body, 0, static_cast<std::uint32_t>(payload.size()));
      body.insert(body.end(), payload.begin(), payload.end());
      messages.push_back(std::move(payload));
    }
    const bool damaged = rng.chance(40);
    if (damaged) body = fz::mutate(rng, body, messages, 1 << 12);
    // Set after the damage, so describe() speaks of the bytes the reader is really given.
    current.set(i, body);

    MessageReader reader(limit, kRequestFlagContext);
    std::vector<fz::Bytes> seen;
    std::optional<Status> failure;
    for (std::size_t at = 0; at < body.size() && !failure;) {
      // At least one byte is taken each time, so the loop advances; with 7 bytes left and a draw
      // of 13 the piece is 7.
      const std::size_t n = std::min(body.size() - at, 1 + rng.size(40));
      reader.append(std::span(body).subspan(at, n));
      at += n;
      // One piece can complete several messages, so next() is called until it has none. It has
      // three outcomes: an error, an empty optional when more bytes are needed, or a message,
      // which may itself be empty.
      for (;;) {
        auto next = reader.next();
        if (!next) {
          failure = next.error();
          break;
        }
        if (!*next) break;
        seen.emplace_back((*next)->begin(), (*next)->end());
      }
    }
    if (failure) {
      EXPECT_NE(failure->code, StatusCode::Ok) << current.describe();
      EXPECT_FALSE(failure->message.empty()) << current.describe();
      continue;
    }
    // Called before the damaged cases are skipped, so finish() also meets bodies that stop in the
    // middle of a message.
    const auto end = reader.finish();
    if (damaged) continue;
    // An exact match is expected only when every message fits; a message of 70 bytes under a limit
    // of 50 takes the case out of the comparison.
    bool over_limit = false;
    for (const auto& m : messages) over_limit = over_limit || m.size() > limit;
    if (over_limit) continue;
    EXPECT_FALSE(end) << current.describe();
    EXPECT_EQ(seen, messages) << current.describe();
  }
  fz::limit_allocations(0);
}

// ---- HTTP/2 ---------------------------------------------------------------

// The connection side of a session without a socket: posted work runs when
// the test drains it; timers never fire.
class StubPort final : public ConnectionPort {
 public:
  // Both ways of posting share one queue, so work runs in the order it was posted and only inside
  // drain().
  void post(std::move_only_function<void(ServerSession&)> fn) override { queue.push_back(std::move(fn)); }
  void post_to_loop(std::move_only_function<void(ServerSession&)> fn) override { queue.push_back(std::move(fn)); }
  // Handlers answer through the queue, never directly.
  ServerSession* inside() override { return nullptr; }
  // The callback is dropped, but the caller still gets a real Timer object to hold.
  std::unique_ptr<Timer> start_timer(std::chrono::nanoseconds, std::move_only_function<void(ServerSession&)>) override {
    return std::make_unique<Timer>();
  }
  void drain(ServerSession& session) {
    while (!queue.empty()) {
      // The function leaves the queue before it runs, so work it posts is simply added behind the
      // rest and handled in this same drain.
      auto fn = std::move(queue.front());
      queue.pop_front();
      fn(session);
    }
  }
  std::deque<std::move_only_function<void(ServerSession&)>> queue;
};

// Requests that reached their end and were answered, over all cases.
std::size_t g_answered = 0;

// Reads the request's messages and answers with their count.
class CountingHandler final : public StreamHandler {
 public:
  explicit CountingHandler(std::shared_ptr<Responder> responder) : responder_(std::move(responder)) {}
  void on_data(std::span<const std::uint8_t> bytes) override {
    reader_.append(bytes);
    for (;;) {
      auto next = reader_.next();
      // An error is treated like a lack of bytes: counting stops and the request can still be
      // answered when it ends.
      if (!next || !*next) return;
      ++messages_;
    }
  }
  void on_end(std::optional<HeaderList>) override {
    ++g_answered;
    ResponseChunk chunk;
    chunk.head = ResponseChunk::Head{200, {{"content-type", "application/grpc"}}};
    // A framed message with a one-byte payload: flag 0, length 1, then the count. Three messages
    // give 0, 0, 0, 0, 1, 3.
    chunk.data = {0, 0, 0, 0, 1, static_cast<std::uint8_t>(messages_)};
    chunk.trailers = HeaderList{{"grpc-status", "0"}};
    chunk.end = true;
    responder_->write(std::move(chunk));
  }
  void on_failure(BodyFailure) override {}
  void on_closed() override {}

 private:
  std::shared_ptr<Responder> responder_;
  MessageReader reader_{1 << 10, kRequestFlagContext};
  int messages_ = 0;
};

// Routes on the full path. Any other path handed to it, such as /fuzz.Counter/Other, is answered
// as unimplemented, and the DiscardingHandler is there to receive the rest of that request.
class CountingService final : public Service {
 public:
  std::string_view name() const override { return "fuzz.Counter"; }
  std::shared_ptr<StreamHandler> call(RequestHead head, std::shared_ptr<Responder> responder) override {
    if (head.path() != "/fuzz.Counter/Count") {
      write_unimplemented(*responder);
      return std::make_shared<DiscardingHandler>();
    }
    return std::make_shared<CountingHandler>(std::move(responder));
  }
};

// Writes the 9-byte HTTP/2 frame header and the payload: 24-bit length, type, flags, 32-bit stream
// id. An 8-byte payload on stream 3 starts 0, 0, 8 and has 0, 0, 0, 3 before the payload. Nothing
// is checked, so callers can build frames the protocol forbids.
void put_frame(fz::Bytes& out, std::uint8_t type, std::uint8_t flags, std::uint32_t stream,
               std::span<const std::uint8_t> payload) {
  const auto n = static_cast<std::uint32_t>(payload.size());
  out.insert(out.end(), {static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
                         static_cast<std::uint8_t>(n), type, flags});
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(stream >> shift));
  out.insert(out.end(), payload.begin(), payload.end());
}

// An HPACK header block (the encoder keeps its table across the connection).
fz::Bytes header_block(nghttp2_hd_deflater* deflater, const std::vector<std::pair<std::string, std::string>>& fields) {
  std::vector<nghttp2_nv> nva;
  for (const auto& [name, value] : fields) {
    nva.push_back(nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                             reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(),
                             value.size(), NGHTTP2_NV_FLAG_NONE});
  }
  // The buffer starts at the largest size the encoder may need and is cut to what it wrote; an
  // encoder error gives an empty block. Blocks must go out in the order they were encoded, or the
  // receiver's HPACK table no longer matches.
  fz::Bytes out(nghttp2_hd_deflate_bound(deflater, nva.data(), nva.size()));
  const auto n = nghttp2_hd_deflate_hd(deflater, out.data(), out.size(), nva.data(), nva.size());
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return out;
}

// A client's bytes: the preface, then a mix of request streams and other frames.
fz::Bytes connection_bytes(fz::Rng& rng) {
  nghttp2_hd_deflater* deflater = nullptr;
  nghttp2_hd_deflate_new(&deflater, 4096);
  static constexpr std::string_view preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
  fz::Bytes out(preface.begin(), preface.end());
  // HTTP/2 requires a SETTINGS frame right after the preface; an empty one is valid.
  put_frame(out, NGHTTP2_SETTINGS, 0, 0, {});
  // Streams opened by a client have odd ids that only grow, hence the start at 1 and the steps of
  // 2.
  std::uint32_t next_stream = 1;
  for (std::size_t f = 0, n = 1 + rng.size(12); f < n; ++f) {
    // The other choice, an id below 8, can be 0, even, already used or ahead of next_stream, which
    // gives frames on streams in the wrong state.
    const std::uint32_t stream = rng.chance(80) ? next_stream : static_cast<std::uint32_t>(rng.below(8));
    // Values 0 to 2 build a full request and 8 and 9 fall to the default, so half of the ten
    // values open a request and the rest disturb the connection.
    switch (rng.below(10)) {
      case 0:
      case 1:
      case 2: {  // a request: headers, messages, maybe trailers
        std::vector<std::pair<std::string, std::string>> fields = {
            {":method", rng.chance(95) ? "POST" : "GET"},
            {":scheme", "http"},
            {":path", rng.chance(80) ? "/fuzz.Counter/Count" : (rng.chance(50) ? "/fuzz.Counter/Other" : "/x")},
            {":authority", "127.0.0.1"},
            {"content-type", rng.chance(90) ? "application/grpc" : "text/plain"},
            {"te", "trailers"}};
        if (rng.chance(20)) fields.emplace_back("grpc-timeout", std::to_string(rng.below(100)) + "m");
        if (rng.chance(10)) fields.emplace_back("grpc-encoding", "gzip");
        const bool body = rng.chance(80);
        // END_STREAM belongs on the request's last frame: here without a body, otherwise on the
        // DATA frame or on the trailers.
        put_frame(out, NGHTTP2_HEADERS, NGHTTP2_FLAG_END_HEADERS | (body ? 0 : NGHTTP2_FLAG_END_STREAM), stream,
                  header_block(deflater, fields));
        if (body) {
          fz::Bytes data;
          for (std::size_t m = 0, k = rng.size(4); m < k; ++m) {
            const fz::Bytes payload = fz::random_bytes(rng, 40);
            put_prefix(data, 0, static_cast<std::uint32_t>(payload.size()));
            data.insert(data.end(), payload.begin(), payload.end());
          }
          const bool trailers = rng.chance(20);
          put_frame(out, NGHTTP2_DATA, trailers ? 0 : NGHTTP2_FLAG_END_STREAM, stream, data);
          if (trailers) {
            put_frame(out, NGHTTP2_HEADERS, NGHTTP2_FLAG_END_HEADERS | NGHTTP2_FLAG_END_STREAM, stream,
                      header_block(deflater, {{"x-trailer", "1"}}));
          }
        }
        // Compares ids rather than how the id was chosen, since a low random id can equal
        // next_stream too. If a random 7 is opened while next_stream is 1, later requests on 1 to
        // 7 use ids the protocol no longer lets a client open.
        if (stream == next_stream) next_stream += 2;
        break;
      }
      case 3: {  // RST_STREAM
        const std::uint8_t code[] = {0, 0, 0, static_cast<std::uint8_t>(rng.below(14))};
        put_frame(out, NGHTTP2_RST_STREAM, 0, stream, code);
        break;
      }
      case 4: {  // WINDOW_UPDATE
        // Either a usable increment from 1 to 1048576 or any 32-bit value, which can be 0, set the
        // reserved top bit or push a window past its maximum.
        const auto inc = static_cast<std::uint32_t>(rng.chance(80) ? 1 + rng.below(1 << 20) : rng.next());
        const std::uint8_t p[] = {static_cast<std::uint8_t>(inc >> 24), static_cast<std::uint8_t>(inc >> 16),
                                  static_cast<std::uint8_t>(inc >> 8), static_cast<std::uint8_t>(inc)};
        put_frame(out, NGHTTP2_WINDOW_UPDATE, 0, rng.chance(50) ? 0 : stream, p);
        break;
      }
      case 5: {  // PING, SETTINGS (and their acks)
        const fz::Bytes p = fz::random_bytes(rng, 8);
        if (rng.chance(50)) {
          // PING needs exactly 8 bytes, so shorter random data is padded with zeros.
          fz::Bytes ping(8, 0);
          std::copy(p.begin(), p.end(), ping.begin());
          put_frame(out, NGHTTP2_PING, rng.chance(20) ? NGHTTP2_FLAG_ACK : 0, 0, ping);
        } else {
          // Each entry is 6 bytes, a 16-bit id and a 32-bit value. The ACK flag is drawn
          // separately, so an acknowledgement can wrongly carry entries.
          fz::Bytes settings;
          for (std::size_t s = 0, k = rng.size(3); s < k; ++s) {
            const auto id = static_cast<std::uint16_t>(1 + rng.below(8));
            const auto value = static_cast<std::uint32_t>(rng.chance(50) ? rng.below(1 << 16) : rng.next());
            settings.insert(settings.end(), {static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id),
                                             static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                                             static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
          }
          put_frame(out, NGHTTP2_SETTINGS, rng.chance(20) ? NGHTTP2_FLAG_ACK : 0, 0, settings);
        }
        break;
      }
      case 6: {  // DATA on a stream that may not be open
        fz::Bytes data;
        // A length of 3 matches the bytes that follow; a random one leaves the message incomplete
        // or beyond the handler's limit of 1024.
        put_prefix(data, rng.chance(90) ? 0 : rng.byte(), static_cast<std::uint32_t>(rng.chance(80) ? 3 : rng.next()));
        data.insert(data.end(), {1, 2, 3});
        put_frame(out, NGHTTP2_DATA, rng.chance(50) ? NGHTTP2_FLAG_END_STREAM : 0, stream, data);
        break;
      }
      case 7: {  // PRIORITY, GOAWAY, CONTINUATION and unknown types
        static constexpr std::uint8_t types[] = {NGHTTP2_PRIORITY, NGHTTP2_GOAWAY, NGHTTP2_CONTINUATION,
                                                 NGHTTP2_PUSH_PROMISE, 0x0a, 0x42};
        put_frame(out, types[rng.below(std::size(types))], rng.byte(), stream, fz::random_bytes(rng, 16));
        break;
      }
      default: {  // headers split over CONTINUATION frames
        const fz::Bytes block = header_block(
            deflater, {{":method", "POST"}, {":scheme", "http"}, {":path", "/fuzz.Counter/Count"},
                       {":authority", "a"}, {"content-type", "application/grpc"}, {"te", "trailers"}});
        // The cut can be 0 or the whole block, leaving one of the two frames empty. The frames are
        // written back to back because nothing may come between HEADERS and its CONTINUATION.
        const std::size_t cut = rng.below(block.size() + 1);
        put_frame(out, NGHTTP2_HEADERS, NGHTTP2_FLAG_END_STREAM, stream, std::span(block).first(cut));
        put_frame(out, NGHTTP2_CONTINUATION, NGHTTP2_FLAG_END_HEADERS, stream, std::span(block).subspan(cut));
        if (stream == next_stream) next_stream += 2;
        break;
      }
    }
  }
  nghttp2_hd_deflate_del(deflater);
  return out;
}

// Builds a client byte stream per case, sometimes damages it, and feeds it to a new ServerSession
// in random pieces, with StubPort in place of the event loop. A refusal by receive() is an
// accepted result, so the test relies on the run itself, the allocation bound and the final count
// of answers.
TEST(TransportFuzz, ServerSessionTakesAnyBytes) {
  const std::uint64_t seed = fz::seed(0x68327366);
  fz::Current current("h2-server-session", seed);
  fz::limit_allocations(64 << 20);
  const std::vector<std::shared_ptr<Service>> services = {std::make_shared<CountingService>()};
  std::vector<fz::Bytes> samples;
  const std::size_t count = fz::cases(20000);
  for (std::size_t i = 0; i < count; ++i) {
    fz::Rng rng(seed + i);
    fz::Bytes input = connection_bytes(rng);
    // The first 32 inputs are kept before any damage, as material for mutate() to draw on.
    if (samples.size() < 32) samples.push_back(input);
    if (rng.chance(40)) input = fz::mutate(rng, input, samples, 1 << 15);
    current.set(i, input);

    auto port = std::make_shared<StubPort>();
    {
      // The session lives in an inner block so that it is destroyed before the port's queue is
      // cleared.
      ServerSession session(services, ConnectionInfo{"127.0.0.1", 1, "127.0.0.1", 2, false}, port);
      ASSERT_TRUE(session.start());
      fz::Bytes output;
      for (std::size_t at = 0; at < input.size();) {
        const std::size_t n = std::min(input.size() - at, 1 + rng.size(256));
        const bool ok = session.receive(std::span(input).subspan(at, n));
        at += n;
        // Handlers answer through the queue, so posted work must run before collect_output() can
        // pick up their replies.
        port->drain(session);
        session.collect_output(output, 1 << 20);
        output.clear();  // what a socket would send
        if (!ok) break;
      }
      // Also reached after a refusal, so every session goes through the same shutdown: pending
      // work, last output, then the loss of the connection. The drain after that runs what the
      // loss posted while the session still exists.
      port->drain(session);
      session.collect_output(output, 1 << 20);
      session.connection_lost("fuzz case ended");
      port->drain(session);
    }
    port->queue.clear();  // work posted for a session that is gone
  }
  fz::limit_allocations(0);
  // Guards against a generator whose input is all refused early, which would pass everything
  // above. It counts requests, not connections: 20000 cases need more than 5000 answers, and one
  // connection can give several.
  EXPECT_GT(g_answered, count / 4);  // the generated requests mostly get through
}

}  // namespace
}  // namespace olv_dashboard::transport
