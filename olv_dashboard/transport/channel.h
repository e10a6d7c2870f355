// The client side of the transport: a channel to one gRPC server, over
// HTTP/2 with prior knowledge (h2c) or over TLS with ALPN "h2". The
// connection is opened by the first call and opened again by a later call
// once it has failed or ended. Calls block their caller; the connection runs
// on the channel's own event-loop thread and multiplexes the calls of every
// caller as separate streams.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "olv_dashboard/proto/status.h"
#include "olv_dashboard/proto/wire.h"
#include "olv_dashboard/transport/metadata.h"

namespace olv_dashboard::transport {

struct ChannelSettings {
  // A domain name, an IPv4 address, or an IPv6 address in square brackets.
  std::string host;
  std::uint16_t port = 80;
  bool tls = false;
  // TLS: certificates in PEM trusted beside the system's roots. For tests,
  // which bring their own authority; empty in the program.
  std::string extra_roots_pem;
  // Bounds each call from its start, the connecting included: the call
  // ends with Cancelled "Timeout expired".
  std::optional<std::chrono::milliseconds> call_deadline;
  // Bounds the opening of each TCP connection.
  std::optional<std::chrono::milliseconds> connect_timeout;
};

// Called with the first message of a reply as soon as all its bytes are in;
// a status it returns ends the call.
using MessageSink = std::function<std::optional<Status>(std::span<const std::uint8_t>)>;

class Channel {
 public:
  // Nothing is connected yet. Fails when the TLS settings cannot be made.
  static std::expected<std::shared_ptr<Channel>, std::string> create(ChannelSettings settings);

  ~Channel();  // closes the connection; no call may be running
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // One unary call: POST `path` with the gRPC request headers, `metadata`
  // and `frame` (one length-prefixed message) as the body. Reply messages
  // longer than `decoding_limit` are refused from their prefix. Yields the
  // response headers with the trailers merged in once the call ended with
  // grpc-status 0 after `sink` took a message; any other end is a status.
  std::expected<Metadata, Status> unary(std::string_view path, const Metadata& metadata, Bytes frame,
                                        std::size_t decoding_limit, const MessageSink& sink);

  // As above, raced against `limit`: when the limit passes first the call is
  // abandoned (its stream reset) and `*timed_out` is set; the status then
  // returned says so but is not the call's own.
  std::expected<Metadata, Status> unary_within(std::string_view path, const Metadata& metadata, Bytes frame,
                                               std::size_t decoding_limit, const MessageSink& sink,
                                               std::chrono::milliseconds limit, bool& timed_out);

  // Opens the connection now (TCP, TLS when set, the HTTP/2 preface) instead
  // of at the first call; Unavailable with the cause when it cannot be made.
  // When `limit` passes first the attempt is abandoned and `*timed_out` set.
  std::expected<void, Status> connect_within(std::chrono::milliseconds limit, bool& timed_out);

  const ChannelSettings& settings() const;

  struct Impl;

 private:
  explicit Channel(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace olv_dashboard::transport
