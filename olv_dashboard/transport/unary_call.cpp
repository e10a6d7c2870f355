#include "olv_dashboard/transport/unary_call.h"

#include "platform/log/log.h"

namespace olv_dashboard::transport {

UnaryCallBase::UnaryCallBase(const UnaryLimits& limits, RequestHead head,
                             std::shared_ptr<Responder> responder, olv::runtime::ThreadPool& pool,
                             bool run_inline)
    : encoding_limit_(limits.encoding_limit),
      reader_(limits.decoding_limit.value_or(kDefaultDecodingLimit), kRequestFlagContext),
      metadata_(std::move(head.headers)),
      extensions_(std::move(head.extensions)),
      responder_(std::move(responder)),
      pool_(pool),
      run_inline_(run_inline) {}

void UnaryCallBase::start() {
  if (auto refusal = refuse_compression(metadata_.entries())) fail(std::move(*refusal));
}

void UnaryCallBase::on_data(std::span<const std::uint8_t> bytes) {
  if (state_ != State::Reading) return;
  reader_.append(bytes);
  read_messages();
}

void UnaryCallBase::read_messages() {
  while (state_ == State::Reading) {
    auto message = reader_.next();
    if (!message) return fail(std::move(message.error()));
    if (!*message) return;
    if (auto error = decode(**message, !have_message_)) return fail(std::move(*error));
    have_message_ = true;
  }
}

void UnaryCallBase::on_end(std::optional<HeaderList> trailers) {
  if (state_ != State::Reading) return;
  if (trailers) {
    // With trailers the body has ended; bytes of an unfinished message are not looked at.
    metadata_.merge(*trailers);
  } else if (auto eof = reader_.finish()) {
    return fail(std::move(*eof));
  }
  end_of_body();
}

void UnaryCallBase::on_failure(BodyFailure failure) {
  if (state_ != State::Reading) return;
  Status status = failure.h2_error ? status_from_h2_error(*failure.h2_error)
                                   : Status{StatusCode::Unknown, failure.text, {}, {}};
  // A stream the client cancelled ends the body: a whole message already read is served.
  if (status.code == StatusCode::Cancelled) return end_of_body();
  olv::log::debug("olv_dashboard::transport", "decoder inner stream error: {}", debug_text(status));
  fail(std::move(status));
}

void UnaryCallBase::on_closed() {
  if (state_ == State::Reading) state_ = State::Done;
}

void UnaryCallBase::end_of_body() {
  if (!have_message_) return fail(Status{StatusCode::Internal, "Missing request message.", {}, {}});
  state_ = State::Dispatched;
  if (run_inline_) return run(std::move(metadata_), std::move(extensions_));
  auto self = shared_from_this();
  auto task = [self, metadata = std::move(metadata_), extensions = std::move(extensions_)]() mutable {
    self->run(std::move(metadata), std::move(extensions));
  };
  if (!pool_.submit(std::move(task))) {
    write_status(Status{StatusCode::Unavailable, "the server is shutting down", {}, {}});
  }
}

void UnaryCallBase::fail(Status status) {
  state_ = State::Done;
  write_status(status);
}

void UnaryCallBase::write_status(const Status& status) {
  ResponseChunk chunk;
  chunk.head = ResponseChunk::Head{200, status_response_headers(status)};
  chunk.end = true;
  responder_->write(std::move(chunk));
}

}  // namespace olv_dashboard::transport
