/*
 * Serves scripted gRPC answers on a loopback port and records the calls that arrive. The service
 * makes one handler object per call, which gathers the request bytes, takes the first message at
 * the end of the stream, and asks the shared state to record the call and look up its script. A
 * worker thread then runs the script and writes the whole answer in one chunk. One mutex guards
 * the scripts, the recorded calls and the worker list. Destruction joins the workers before it
 * stops the server.
 */
#include "src/dashboard_commands/testing/fake_dashboard.h"

#include <thread>
#include <utility>

#include "olv_dashboard/proto/operations.h"
#include "olv_dashboard/transport/message_reader.h"
#include "olv_dashboard/transport/server.h"
#include "olv_dashboard/transport/status_headers.h"
#include "olv_dashboard/transport/stream.h"

namespace olv::dashboard_commands::testing {

namespace transport = olv_dashboard::transport;
using olv_dashboard::StatusCode;

// Returns nullopt when the key is absent, so a test can tell a call without authorization from one
// with an empty value.
std::optional<std::string> FakeCall::authorization() const {
  auto v = metadata.get("authorization");
  if (!v) return std::nullopt;
  return std::string(*v);
}

// Held by shared_ptr from the fake, the service and the call handlers, so it lives as long as the
// last of them.
struct FakeDashboard::State {
  mutable std::mutex mutex;
  std::map<std::string, FakeHandler, std::less<>> handlers;
  std::vector<FakeCall> calls;
  std::size_t count = 0;
  bool keep = true;
  std::vector<std::thread> workers;

  // Records the call and returns its handler (empty: none scripted).
  FakeHandler take(FakeCall& call) {
    std::lock_guard lock(mutex);
    // The number is written before the copy is stored, so the record and the script both see it.
    // The count goes up even when calls are not kept.
    call.sequence = ++count;
    if (keep) calls.push_back(call);
    auto it = handlers.find(call.operation);
    // The script is returned as a copy and so runs without the lock; scripting the operation again
    // does not disturb a call already taken.
    return it == handlers.end() ? FakeHandler{} : it->second;
  }
};

namespace {

// Cut off the request path to get the operation: "/olv_dashboard.Dashboard/UploadChunk" gives
// "UploadChunk".
constexpr std::string_view kPrefix = "/olv_dashboard.Dashboard/";

// Writes the whole response as one final chunk. A failure puts its status in the headers and has
// no body or trailers; a message or an empty answer puts the status in the trailers. HTTP stays at
// 200 in each case, since gRPC reports errors through its own status.
void write_answer(transport::Responder& responder, const FakeAnswer& answer) {
  transport::ResponseChunk chunk;
  chunk.end = true;
  if (const auto* status = std::get_if<Status>(&answer.outcome)) {
    chunk.head = transport::ResponseChunk::Head{200, transport::status_response_headers(*status)};
  } else {
    chunk.head = transport::ResponseChunk::Head{200, transport::reply_headers({})};
    if (const auto* bytes = std::get_if<Bytes>(&answer.outcome)) {
      const std::size_t n = bytes->size();
      chunk.data.reserve(5 + n);
      // The gRPC prefix is a zero byte for "not compressed", then the length in four bytes,
      // highest first. For n = 300 the loop appends 0, 0, 1, 44, since 300 = 1 * 256 + 44 and the
      // cast keeps the low byte of each shift.
      chunk.data.push_back(0);
      for (int shift = 24; shift >= 0; shift -= 8) chunk.data.push_back(static_cast<std::uint8_t>(n >> shift));
      chunk.data.insert(chunk.data.end(), bytes->begin(), bytes->end());
    }
    chunk.trailers = transport::status_trailers(Status{});
  }
  responder.write(std::move(chunk));
}

class Handler final : public transport::StreamHandler {
 public:
  Handler(std::shared_ptr<FakeDashboard::State> state, transport::RequestHead head,
          std::shared_ptr<transport::Responder> responder)
      : state_(std::move(state)),
        responder_(std::move(responder)),
        reader_(256u << 20, transport::kRequestFlagContext) {
    // The path must begin with kPrefix; substr throws when the path is shorter. It is read before
    // the next line moves the headers out of head.
    call_.operation = std::string(head.path().substr(kPrefix.size()));
    call_.metadata = transport::Metadata(std::move(head.headers));
  }

  void on_data(std::span<const std::uint8_t> bytes) override { reader_.append(bytes); }

  void on_end(std::optional<transport::HeaderList>) override {
    auto first = reader_.next();
    // A reader error and a missing message are treated alike. This return comes before take(), so
    // such a call is neither recorded nor counted.
    if (!first || !*first) {
      write_answer(*responder_, FakeAnswer::failure({StatusCode::Internal, "fake dashboard: no request message"}));
      return;
    }
    call_.message.assign((*first)->begin(), (*first)->end());
    // take() locks the state's mutex itself, so it has to run before the lock below.
    FakeHandler handler = state_->take(call_);
    // Keep only what the answer needs; the thread owns it from here.
    std::lock_guard lock(state_->mutex);
    // A thread per call lets a script block without holding up the server's single I/O thread. The
    // captured shared responder stays valid even if this handler object goes away first.
    state_->workers.emplace_back([handler = std::move(handler), call = std::move(call_), responder = responder_] {
      const FakeAnswer answer =
          handler ? handler(call)
                  : FakeAnswer::failure({StatusCode::Unimplemented, "fake dashboard: " + call.operation + " is not scripted"});
      write_answer(*responder, answer);
    });
  }

  void on_failure(transport::BodyFailure) override {}
  void on_closed() override {}

 private:
  std::shared_ptr<FakeDashboard::State> state_;
  std::shared_ptr<transport::Responder> responder_;
  transport::MessageReader reader_;
  FakeCall call_;
};

class Service final : public transport::Service {
 public:
  explicit Service(std::shared_ptr<FakeDashboard::State> state) : state_(std::move(state)) {}
  std::string_view name() const override { return olv_dashboard::kServiceName; }
  std::shared_ptr<transport::StreamHandler> call(transport::RequestHead head,
                                                 std::shared_ptr<transport::Responder> responder) override {
    return std::make_shared<Handler>(state_, std::move(head), std::move(responder));
  }

 private:
  std::shared_ptr<FakeDashboard::State> state_;
};

}  // namespace

// Defined here so that the header does not need the transport server's type.
struct FakeDashboard::ServerBox {
  std::unique_ptr<transport::Server> server;
};

std::expected<std::unique_ptr<FakeDashboard>, std::string> FakeDashboard::start() {
  auto listener = transport::Listener::bind("127.0.0.1", 0);
  if (!listener) return std::unexpected(listener.error());
  // The constructor is private, so make_unique cannot reach it.
  std::unique_ptr<FakeDashboard> fake(new FakeDashboard());
  fake->state_ = std::make_shared<State>();
  // init_client probes with GetInfo before it keeps the client.
  olv_dashboard::GetInfoReply info;
  info.info = olv_dashboard::Info{"Fake dashboard"};
  // Scripted before the server starts, so the first client to connect finds its probe answered.
  fake->state_->handlers.emplace("GetInfo", [answer = FakeAnswer::of(info)](const FakeCall&) { return answer; });
  transport::ServerOptions options;
  options.services.push_back(std::make_shared<Service>(fake->state_));
  options.io_threads = 1;
  // Whole 8 MiB chunks in flight without waiting for window updates.
  options.session.stream_window = 16u << 20;
  // Room for four streams with full 16 MiB windows.
  options.session.connection_window = 64u << 20;
  auto server = transport::Server::start(std::move(*listener), std::move(options));
  if (!server) return std::unexpected(server.error());
  fake->server_ = std::make_unique<ServerBox>(ServerBox{std::move(*server)});
  return fake;
}

FakeDashboard::~FakeDashboard() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(state_->mutex);
    // The list is moved out under the lock and joined without it, because a script still running
    // may call the fake's own methods, which lock the same mutex.
    workers = std::move(state_->workers);
  }
  // Waits for running scripts, so a test that holds an answer back must release it before the fake
  // is destroyed. The server is still up here, so those answers can be written.
  for (auto& w : workers) w.join();
  // server_ is null when start() failed after creating the object.
  if (server_) server_->server->stop(std::chrono::milliseconds(0));
}

std::uint16_t FakeDashboard::port() const { return server_->server->port(); }

std::string FakeDashboard::url() const { return "http://127.0.0.1:" + std::to_string(port()); }

void FakeDashboard::on(std::string_view operation, FakeHandler handler) {
  std::lock_guard lock(state_->mutex);
  // Replaces an earlier script for the operation, including the built-in GetInfo one.
  state_->handlers.insert_or_assign(std::string(operation), std::move(handler));
}

void FakeDashboard::fail(std::string_view operation, Status status) {
  on(operation, [status = std::move(status)](const FakeCall&) { return FakeAnswer::failure(status); });
}

std::vector<FakeCall> FakeDashboard::calls() const {
  std::lock_guard lock(state_->mutex);
  // Returns a copy, so the result does not change as more calls arrive.
  return state_->calls;
}

std::vector<FakeCall> FakeDashboard::calls(std::string_view operation) const {
  std::lock_guard lock(state_->mutex);
  std::vector<FakeCall> out;
  for (const auto& c : state_->calls) {
    // The copies keep their overall sequence numbers, so calls of different operations can still
    // be put in order.
    if (c.operation == operation) out.push_back(c);
  }
  return out;
}

std::size_t FakeDashboard::call_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->count;
}

void FakeDashboard::keep_calls(bool keep) {
  std::lock_guard lock(state_->mutex);
  // Turning this off leaves the calls already recorded in place.
  state_->keep = keep;
}

}  // namespace olv::dashboard_commands::testing
