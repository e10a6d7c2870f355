// Reads gRPC length-prefixed messages out of the data frames of a body: a
// 5-byte prefix (compression flag, 4-byte big-endian length), then that many
// bytes. A length over the limit is refused from the prefix alone, before
// any byte of the message is buffered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "olv_dashboard/proto/status.h"
#include "olv_dashboard/proto/wire.h"

namespace olv_dashboard::transport {

// Decoding limit of a server whose own limit is unset.
inline constexpr std::size_t kDefaultDecodingLimit = 4 * 1024 * 1024;
// How the invalid-flag text names the direction on a server reading a request.
inline constexpr std::string_view kRequestFlagContext = ", while sending request";

// The request header "grpc-encoding": absent or "identity" is plain; any
// other value is refused with status 12, since no compression is supported.
std::optional<Status> refuse_compression(const std::vector<std::pair<std::string, std::string>>& headers);

class MessageReader {
 public:
  // `flag_context` ends the text for an invalid compression flag.
  MessageReader(std::size_t limit, std::string_view flag_context);

  void append(std::span<const std::uint8_t> bytes);

  // The next whole message, or nothing until more bytes arrive. The bytes
  // stay valid until the next call of append() or next(). After a failure
  // the reader is spent.
  std::expected<std::optional<std::span<const std::uint8_t>>, Status> next();

  // At the end of a body without trailers: bytes of an incomplete prefix or
  // message give "Unexpected EOF decoding stream.". A complete prefix whose
  // message has not begun leaves nothing buffered and counts as the end.
  std::optional<Status> finish() const;

  // The memory holding `message`, the span next() has just given, and the
  // message's offset in it: a decode can keep parts of it instead of copying
  // them. The reader goes on with the bytes that came after the message.
  struct Taken {
    Bytes buffer;
    std::size_t offset = 0;
  };
  Taken take(std::span<const std::uint8_t> message);

  std::size_t limit() const { return limit_; }

 private:
  std::size_t available() const { return buffer_.size() - pos_; }

  Bytes buffer_;
  std::size_t pos_ = 0;
  std::optional<std::size_t> pending_;  // length of the message whose prefix was taken
  std::size_t limit_;
  std::string flag_context_;
};

}  // namespace olv_dashboard::transport
