// The body of a gRPC reply: the length-prefixed reply message as one data
// chunk, then the trailers of status 0. Also the framing of one message,
// which request bodies share.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <utility>
#include <variant>

#include "olv_dashboard/proto/status.h"
#include "olv_dashboard/proto/wire.h"

namespace olv_dashboard {

// Bytes of the frame prefix: the compression flag and a 4-byte big-endian length.
inline constexpr std::size_t kFramePrefixSize = 5;
// First allocation of the frame buffer.
inline constexpr std::size_t kFrameFirstAllocation = 8192;

// The status that refuses a message of n encoded bytes, if any: over the
// limit (OutOfRange), or not expressible in the 4-byte prefix (ResourceExhausted).
std::optional<Status> frame_length_error(std::size_t n, std::optional<std::size_t> limit);

// One length-prefixed message: flag 0, the length, the message's fields.
template <class M>
std::expected<Bytes, Status> encode_frame(const M& message, std::optional<std::size_t> limit) {
  const std::size_t n = message.encoded_len();
  if (auto error = frame_length_error(n, limit)) return std::unexpected(std::move(*error));
  Bytes out;
  out.reserve(std::max(kFrameFirstAllocation, kFramePrefixSize + n));
  out.resize(kFramePrefixSize);
  out.resize(kFramePrefixSize + n);
  message.write_fields(out.data() + kFramePrefixSize);
  out[0] = 0;
  out[1] = static_cast<std::uint8_t>(n >> 24);
  out[2] = static_cast<std::uint8_t>(n >> 16);
  out[3] = static_cast<std::uint8_t>(n >> 8);
  out[4] = static_cast<std::uint8_t>(n);
  return out;
}

// Read by the HTTP/2 server item by item: the data chunk, then the trailers,
// then the end. The frame goes as one chunk whatever its size: a body hands
// its buffer over once it holds 32 KiB or has nothing more to encode, and a
// reply body has only the one message. When the reply cannot be sent (over the encoding limit, or
// 4 GiB or more) there is no data chunk and the trailers carry that status.
// The reply is encoded at the first read, not when the body is made.
template <class M>
class ReplyBody {
 public:
  struct Data {
    Bytes bytes;
  };
  struct Trailers {
    Status status;
  };
  struct End {};
  using Item = std::variant<Data, Trailers, End>;

  ReplyBody(M reply, std::optional<std::size_t> encoding_limit)
      : reply_(std::move(reply)), limit_(encoding_limit) {}

  Item next() {
    switch (stage_) {
      case Stage::Message: {
        auto frame = encode_frame(reply_, limit_);
        if (!frame) {
          stage_ = Stage::Done;
          return Trailers{std::move(frame.error())};
        }
        stage_ = Stage::Trailers;
        return Data{std::move(*frame)};
      }
      case Stage::Trailers:
        stage_ = Stage::Done;
        return Trailers{Status{}};
      case Stage::Done: break;
    }
    return End{};
  }

 private:
  enum class Stage { Message, Trailers, Done };
  M reply_;
  std::optional<std::size_t> limit_;
  Stage stage_ = Stage::Message;
};

}  // namespace olv_dashboard
