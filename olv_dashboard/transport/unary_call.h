// Serves one unary gRPC call: refuses compressed requests, reads the first
// length-prefixed message within the decoding limit and the rest of the body
// (further messages are decoded and dropped, trailers merged into the
// metadata), runs the operation once on a worker and writes its reply or
// status. The body is read on the connection's thread; the operation may
// block its worker. A call whose stream goes away before its operation has
// begun (a reset, the connection closing, its time running out) is dropped
// unrun, and its request is let go of at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "olv_dashboard/proto/reply_body.h"
#include "olv_dashboard/proto/status.h"
#include "olv_dashboard/transport/grpc_call.h"
#include "olv_dashboard/transport/message_reader.h"
#include "olv_dashboard/transport/status_headers.h"
#include "olv_dashboard/transport/stream.h"
#include "platform/runtime/thread_pool.h"

namespace olv_dashboard::transport {

struct UnaryLimits {
  std::optional<std::size_t> decoding_limit;  // unset: kDefaultDecodingLimit
  std::optional<std::size_t> encoding_limit;  // unset: none
};

// How large the replies of one message type have been lately: each reply
// moves the figure an eighth of the way to its own size, or at once to it
// when it is larger.
template <class Reply>
inline std::atomic<std::size_t> g_recent_reply_bytes{0};
void note_reply_bytes(std::atomic<std::size_t>& recent, std::size_t bytes);

class UnaryCallBase : public StreamHandler, public std::enable_shared_from_this<UnaryCallBase> {
 public:
  // `run_inline`: the operation never blocks, so it runs on the
  // connection's thread as soon as the body has ended.
  UnaryCallBase(const UnaryLimits& limits, RequestHead head, std::shared_ptr<Responder> responder,
                olv::runtime::ThreadPool& pool, bool run_inline = false);

  // Checks the request's compression before any byte of the body is read;
  // a compressed request is answered at once.
  void start();

  void on_data(std::span<const std::uint8_t> bytes) override;
  void on_end(std::optional<HeaderList> trailers) override;
  void on_failure(BodyFailure failure) override;
  void on_closed() override;

 protected:
  // Decodes one message of the body; keeps it when it is the first.
  virtual std::optional<Status> decode(std::span<const std::uint8_t> bytes, bool first) = 0;
  // On a worker: calls the operation with the kept message and writes the answer.
  virtual void run(Metadata metadata, Extensions extensions) = 0;
  // Lets go of the kept message: the call will not run.
  virtual void drop_message() = 0;

  void write_status(const Status& status);
  MessageReader& reader() { return reader_; }
  template <class Reply>
  void write_reply(Response<Reply> response);

 private:
  void read_messages();
  void end_of_body();
  // The worker's turn: runs the call unless it was dropped meanwhile.
  void run_if_wanted();
  void fail(Status status);

  // Reading and Done are set on the connection's thread; a dispatched call
  // is taken by exactly one of its worker (Running) and the stream's end
  // (Dropped).
  enum class State { Reading, Dispatched, Running, Dropped, Done };
  std::atomic<State> state_{State::Reading};
  std::size_t reply_bytes_ = 0;  // of the reply written, once it is
  bool have_message_ = false;
  std::optional<std::size_t> encoding_limit_;
  MessageReader reader_;
  Metadata metadata_;
  Extensions extensions_;
  std::shared_ptr<Responder> responder_;
  olv::runtime::ThreadPool& pool_;
  bool run_inline_;
};

template <class Reply>
void UnaryCallBase::write_reply(Response<Reply> response) {
  ResponseChunk chunk;
  chunk.head = ResponseChunk::Head{200, reply_headers(response.metadata)};
  ReplyBody<Reply> body(std::move(response.message), encoding_limit_);
  for (;;) {
    auto item = body.next();
    if (auto* data = std::get_if<typename ReplyBody<Reply>::Data>(&item)) {
      chunk.data = std::move(data->bytes);
    } else if (auto* trailers = std::get_if<typename ReplyBody<Reply>::Trailers>(&item)) {
      chunk.trailers = status_trailers(trailers->status);
    } else {
      break;
    }
  }
  note_reply_bytes(g_recent_reply_bytes<Reply>, chunk.data.size());
  reply_bytes_ = chunk.data.size();
  chunk.end = true;
  responder_->write(std::move(chunk));
}

// A first request message this large is decoded out of the reader's memory.
inline constexpr std::size_t kTakeRequestAtLeast = 64 * 1024;


// An adapter gives the message types and `call`, which runs the operation:
//   using RequestMessage = …; using ReplyMessage = …;
//   CallResult<ReplyMessage> call(Request<RequestMessage>) const;
template <class Adapter>
class UnaryCall final : public UnaryCallBase {
 public:
  using RequestMessage = typename Adapter::RequestMessage;
  using ReplyMessage = typename Adapter::ReplyMessage;

  UnaryCall(Adapter adapter, const UnaryLimits& limits, RequestHead head,
            std::shared_ptr<Responder> responder, olv::runtime::ThreadPool& pool, bool run_inline)
      : UnaryCallBase(limits, std::move(head), std::move(responder), pool, run_inline),
        adapter_(std::move(adapter)) {}

 private:
  std::optional<Status> decode(std::span<const std::uint8_t> bytes, bool first) override {
    auto message = [&] {
      // A large request (an upload's chunk) keeps the memory it arrived in
      // rather than a fresh copy.
      if constexpr (requires(Bytes b) { RequestMessage::decode(std::move(b), std::size_t{}, std::size_t{}); }) {
        if (first && bytes.size() >= kTakeRequestAtLeast) {
          auto taken = reader().take(bytes);
          return RequestMessage::decode(std::move(taken.buffer), taken.offset, bytes.size());
        }
      }
      return RequestMessage::decode(bytes);
    }();
    if (!message) return to_status(message.error());
    if (first) message_ = std::move(*message);
    return std::nullopt;
  }

  void run(Metadata metadata, Extensions extensions) override {
    CallResult<ReplyMessage> result = adapter_.call(
        Request<RequestMessage>{std::move(*message_), std::move(metadata), std::move(extensions)});
    message_.reset();
    if (result) {
      write_reply(std::move(*result));
    } else {
      write_status(result.error());
    }
  }

  void drop_message() override { message_.reset(); }
  std::size_t expected_reply_bytes() const override {
    return g_recent_reply_bytes<ReplyMessage>.load(std::memory_order_relaxed);
  }

  Adapter adapter_;
  std::optional<RequestMessage> message_;
};

// Makes the call handler and checks its request's compression.
template <class Adapter>
std::shared_ptr<StreamHandler> start_unary_call(Adapter adapter, const UnaryLimits& limits,
                                                RequestHead head, std::shared_ptr<Responder> responder,
                                                olv::runtime::ThreadPool& pool, bool run_inline = false) {
  auto call = std::make_shared<UnaryCall<Adapter>>(std::move(adapter), limits, std::move(head),
                                                   std::move(responder), pool, run_inline);
  call->start();
  return call;
}

}  // namespace olv_dashboard::transport
