// The desktop's client of the dashboard service: one blocking unary call per
// operation that the desktop uses (80 of the 91; the 11 that only the
// server side knows have no method here), over a transport channel that
// copies of the client share.
#pragma once

#include <array>
#include <chrono>
#include <expected>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "olv_dashboard/proto/operations.h"
#include "olv_dashboard/proto/reply_body.h"
#include "olv_dashboard/transport/channel.h"
#include "olv_dashboard/transport/grpc_call.h"

namespace olv_dashboard {

// Both directions of a client made for a dashboard connection.
inline constexpr std::size_t kClientMessageLimit = 64 * 1024 * 1024;
// The framework's own defaults: 4 MiB of reply, no bound on requests.
inline constexpr std::size_t kDefaultClientDecodingLimit = 4 * 1024 * 1024;

struct ClientLimits {
  std::size_t decoding = kDefaultClientDecodingLimit;
  std::optional<std::size_t> encoding;
};

// The operations that only the server side serves.
inline constexpr std::array<std::string_view, 11> kServerOnlyOperations{
    "SearchUserByUsername", "GetLastFeedbackTimestamp",     "ListDir",
    "CountFiles",           "CreateFolder",                 "CreateFileDownloadLink",
    "DeleteFile",           "ListFilesystemSandboxGrants",  "AddFilesystemSandboxGrant",
    "UpdateFilesystemSandboxGrant", "DeleteFilesystemSandboxGrant"};

constexpr bool is_client_operation(std::size_t k) {
  for (std::string_view name : kServerOnlyOperations) {
    if (kOperations[k].name == name) return false;
  }
  return true;
}

// What a call or connection raced against a time limit yields when the
// limit passed first.
struct TimedOut {};
template <class T>
using Limited = std::expected<T, TimedOut>;

class DashboardClient {
 public:
  DashboardClient(std::shared_ptr<transport::Channel> channel, ClientLimits limits)
      : channel_(std::move(channel)), limits_(limits) {}

  // A client of `address` ("http://host:port", TLS for "https") with the
  // framework's defaults (no deadline, 4 MiB of reply, requests unbounded),
  // connected at once within `limit`. For the local dashboard's start-up,
  // which retries on either failure.
  static Limited<std::expected<DashboardClient, Status>> connect_within(std::string_view address,
                                                                       std::chrono::milliseconds limit);

  // Operation k: the request framed within the encoding limit, sent once,
  // and the first reply message decoded, or the call's status.
  template <std::size_t K>
  transport::CallResult<typename Op<K>::Reply> call(transport::Request<typename Op<K>::Request> request) {
    return run<K>(std::move(request), nullptr);
  }

  // Operation k with a request already framed (encode_frame within
  // limits().encoding) and its metadata: lets a caller that sends large
  // messages drop its own copy of the message before the call.
  template <std::size_t K>
  transport::CallResult<typename Op<K>::Reply> call_framed(const transport::Metadata& metadata, Bytes frame) {
    return send<K>(metadata, std::move(frame), nullptr);
  }

  // Echo without a token, raced against `limit` (the online test's 5 s).
  Limited<transport::CallResult<StandardReply>> echo_within(EchoObj message, std::chrono::milliseconds limit) {
    bool timed_out = false;
    auto result = run<kEchoOperation>(transport::Request<EchoObj>{std::move(message), {}, {}}, &timed_out, limit);
    if (timed_out) return std::unexpected(TimedOut{});
    return result;
  }

 private:
  static constexpr std::size_t kEchoOperation = [] {
    for (std::size_t k = 0; k < kOperations.size(); ++k) {
      if (kOperations[k].name == "Echo") return k;
    }
    return kOperations.size();
  }();

  template <std::size_t K>
  transport::CallResult<typename Op<K>::Reply> run(transport::Request<typename Op<K>::Request> request,
                                                   bool* timed_out,
                                                   std::chrono::milliseconds limit = std::chrono::milliseconds(0)) {
    static_assert(is_client_operation(K), "the desktop does not call this operation");
    auto frame = encode_frame(request.message, limits_.encoding);
    if (!frame) return std::unexpected(std::move(frame.error()));
    return send<K>(request.metadata, std::move(*frame), timed_out, limit);
  }

  template <std::size_t K>
  transport::CallResult<typename Op<K>::Reply> send(const transport::Metadata& metadata, Bytes frame, bool* timed_out,
                                                    std::chrono::milliseconds limit = std::chrono::milliseconds(0)) {
    static_assert(is_client_operation(K), "the desktop does not call this operation");
    using Reply = typename Op<K>::Reply;
    std::optional<Reply> reply;
    const transport::MessageSink sink = [&reply](std::span<const std::uint8_t> bytes) -> std::optional<Status> {
      auto decoded = Reply::decode(bytes);
      if (!decoded) return to_status(decoded.error());
      reply = std::move(*decoded);
      return std::nullopt;
    };
    auto received = timed_out ? channel_->unary_within(Op<K>::info.path, metadata, std::move(frame),
                                                       limits_.decoding, sink, limit, *timed_out)
                              : channel_->unary(Op<K>::info.path, metadata, std::move(frame),
                                                limits_.decoding, sink);
    if (!received) return std::unexpected(std::move(received.error()));
    return transport::Response<Reply>{std::move(*reply), std::move(*received), {}};
  }

 public:

#define OLV_DASHBOARD_CLIENT_METHOD(k, Name, method_name, RequestType, ReplyType)              \
  template <int = 0>                                                                           \
    requires(is_client_operation(k))                                                           \
  transport::CallResult<ReplyType> method_name(transport::Request<RequestType> request) {      \
    return call<k>(std::move(request));                                                        \
  }                                                                                            \
  template <int = 0>                                                                           \
    requires(is_client_operation(k))                                                           \
  transport::CallResult<ReplyType> method_name(RequestType message) {                          \
    return call<k>(transport::Request<RequestType>{std::move(message), {}, {}});               \
  }
  OLV_DASHBOARD_OPERATIONS(OLV_DASHBOARD_CLIENT_METHOD)
#undef OLV_DASHBOARD_CLIENT_METHOD

  const ClientLimits& limits() const { return limits_; }
  const std::shared_ptr<transport::Channel>& channel() const { return channel_; }

 private:
  std::shared_ptr<transport::Channel> channel_;
  ClientLimits limits_;
};

}  // namespace olv_dashboard
