#pragma once

// A scriptable dashboard for the tests of the desktop's dashboard commands:
// a gRPC server on 127.0.0.1 (port picked by the system) that records every
// call it receives (operation, metadata, the request message's bytes) and
// answers each operation as the test scripted it: a reply message, a status,
// or a response without a message. An operation without a script answers
// status 12.
//
//   auto fake = FakeDashboard::start();
//   fake->reply("RenameWorkspaceFile", StandardReply{"r", "s"});
//   fake->fail("DeleteArtifact", {StatusCode::PermissionDenied, "nope"});
//   fake->on("UploadChunk", [](const FakeCall& c) { ... return FakeAnswer::of(reply); });
//   ... init_client with fake->url() ..., then the command ...
//   auto calls = fake->calls("RenameWorkspaceFile");

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "olv_dashboard/proto/status.h"
#include "olv_dashboard/proto/wire.h"
#include "olv_dashboard/transport/metadata.h"

namespace olv::dashboard_commands::testing {

using olv_dashboard::Bytes;
using olv_dashboard::Status;

struct FakeCall {
  std::string operation;  // "UploadChunk"
  olv_dashboard::transport::Metadata metadata;
  Bytes message;  // the first request message, without its length prefix
  std::size_t sequence = 0;  // 1 for the first call the fake received

  // The "authorization" metadata, when the call carried one.
  std::optional<std::string> authorization() const;
  template <class M>
  M decode() const {
    auto m = M::decode(message);
    return m ? std::move(*m) : M{};
  }
};

// What the fake answers one call with.
struct FakeAnswer {
  struct NoMessage {};
  std::variant<Bytes, Status, NoMessage> outcome;

  template <class M>
  static FakeAnswer of(const M& message) {
    Bytes bytes;
    (void)message.encode(bytes);
    return FakeAnswer{std::move(bytes)};
  }
  static FakeAnswer failure(Status status) { return FakeAnswer{std::move(status)}; }
  // Status 0 and no reply message.
  static FakeAnswer no_message() { return FakeAnswer{NoMessage{}}; }
};

// Runs on a thread of its own for each call, so it may block (a test can
// hold an answer back); it must not throw.
using FakeHandler = std::function<FakeAnswer(const FakeCall&)>;

class FakeDashboard {
 public:
  static std::expected<std::unique_ptr<FakeDashboard>, std::string> start();
  ~FakeDashboard();
  FakeDashboard(const FakeDashboard&) = delete;
  FakeDashboard& operator=(const FakeDashboard&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:PORT", the address init_client takes.
  std::string url() const;

  void on(std::string_view operation, FakeHandler handler);
  template <class M>
  void reply(std::string_view operation, const M& message) {
    on(operation, [answer = FakeAnswer::of(message)](const FakeCall&) { return answer; });
  }
  void fail(std::string_view operation, Status status);

  // Calls received so far, in arrival order; with an operation, only its calls.
  std::vector<FakeCall> calls() const;
  std::vector<FakeCall> calls(std::string_view operation) const;
  std::size_t call_count() const;
  // Off: calls are counted and handled but not kept (for long uploads).
  void keep_calls(bool keep);

  struct State;

 private:
  FakeDashboard() = default;
  std::shared_ptr<State> state_;
  struct ServerBox;
  std::unique_ptr<ServerBox> server_;
};

}  // namespace olv::dashboard_commands::testing
