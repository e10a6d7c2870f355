#include "olv_dashboard/transport/unary_call.h"

#include "olv_dashboard/transport/memory_budget.h"
#include "olv_dashboard/transport/waiting_outside.h"
#include "platform/log/log.h"

namespace olv_dashboard::transport {

namespace {
// The responder of the call whose operation runs on this thread, until it
// has said that it waits outside.
thread_local Responder* t_running = nullptr;
}  // namespace

void note_reply_bytes(std::atomic<std::size_t>& recent, std::size_t bytes) {
  std::size_t seen = recent.load(std::memory_order_relaxed);
  const std::size_t next = bytes >= seen ? bytes : seen - (seen - bytes) / 8;
  // A lost race leaves another reply's figure, which is as good.
  recent.compare_exchange_strong(seen, next, std::memory_order_relaxed);
}

void this_call_waits_outside() {
  if (Responder* responder = std::exchange(t_running, nullptr)) responder->waiting_outside();
}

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
  // The stream is gone before its request ended, so nobody waits for an
  // answer; a client's cancel (CANCEL) is no fault worth a log line.
  Status status = failure.h2_error ? status_from_h2_error(*failure.h2_error)
                                   : Status{StatusCode::Unknown, failure.text, {}, {}};
  if (status.code == StatusCode::Cancelled) {
    state_ = State::Done;
    return;
  }
  olv::log::debug("olv_dashboard::transport", "decoder inner stream error: {}", debug_text(status));
  fail(std::move(status));
}

void UnaryCallBase::on_closed() {
  State seen = State::Reading;
  if (state_.compare_exchange_strong(seen, State::Done)) return;
  if (seen != State::Dispatched || !state_.compare_exchange_strong(seen, State::Dropped)) return;
  // Queued and now unwanted: its request goes at once, not when a worker
  // comes to it.
  drop_message();
  metadata_ = Metadata();
  extensions_ = Extensions();
}

void UnaryCallBase::end_of_body() {
  if (!have_message_) return fail(Status{StatusCode::Internal, "Missing request message.", {}, {}});
  state_ = State::Dispatched;
  if (run_inline_) return run_if_wanted();
  if (!pool_.submit([self = shared_from_this()] { self->run_if_wanted(); })) {
    state_ = State::Done;
    write_status(Status{StatusCode::Unavailable, "the server is shutting down", {}, {}});
  }
}

void UnaryCallBase::run_if_wanted() {
  State expected = State::Dispatched;
  if (!state_.compare_exchange_strong(expected, State::Running)) return;
  const auto budget = extensions_.request_memory ? extensions_.request_memory->budget() : nullptr;
  Responder* const outer = std::exchange(t_running, responder_.get());
  run(std::move(metadata_), std::move(extensions_));
  t_running = outer;
  state_ = State::Done;
  if (budget) budget->reply_made(reply_bytes_);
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
