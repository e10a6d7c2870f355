/*
 * Cuts a body's byte stream into gRPC messages within one buffer. Bytes before pos_ are consumed,
 * and append() adds new ones at the end. next() works in two steps: it checks and consumes the
 * prefix, keeping the length in pending_, then gives out a view of the payload once all of it has
 * arrived. take() may follow directly to hand over the buffer itself, and finish() judges what is
 * left when the body ends.
 */
#include "olv_dashboard/transport/message_reader.h"

#include <algorithm>
#include <cstring>

#include "olv_dashboard/proto/reply_body.h"
#include "olv_dashboard/proto/text_form.h"

namespace olv_dashboard::transport {

// The first "grpc-encoding" field decides; later ones are not looked at.
std::optional<Status> refuse_compression(const std::vector<std::pair<std::string, std::string>>& headers) {
  for (const auto& [name, value] : headers) {
    if (name != "grpc-encoding") continue;
    if (value == "identity") return std::nullopt;
    std::string shown;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(value.data());
    // A value that is not UTF-8 goes into the message as a list of its bytes, so the status text
    // stays valid UTF-8.
    if (wire::is_utf8(bytes, value.size())) {
      shown = value;
    } else {
      text::append_byte_list(shown, std::vector<std::uint8_t>(bytes, bytes + value.size()));
    }
    return Status{StatusCode::Unimplemented,
                  "Content is compressed with `" + shown + "` which isn't supported",
                  {},
                  {{"grpc-accept-encoding", "identity"}}};
  }
  return std::nullopt;
}

MessageReader::MessageReader(std::size_t limit, std::string_view flag_context)
    : limit_(limit), flag_context_(flag_context) {
  buffer_.reserve(kFrameFirstAllocation);
}

void MessageReader::append(std::span<const std::uint8_t> bytes) {
  // With nothing unread, the buffer starts over from the front and keeps its capacity; no bytes
  // need moving.
  if (pos_ == buffer_.size()) {
    buffer_.clear();
    pos_ = 0;
  } else if (pos_ > 0 && buffer_.size() + bytes.size() > buffer_.capacity()) {
    // Move the unread tail to the front before the buffer would grow.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(pos_));
    pos_ = 0;
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

std::expected<std::optional<std::span<const std::uint8_t>>, Status> MessageReader::next() {
  // pending_ outlasts a call that ran out of bytes, so a prefix is never parsed twice.
  if (!pending_) {
    if (available() == 0 && buffer_.capacity() > kFrameFirstAllocation) {
      // A large message has been taken: its bytes are not kept while the call runs.
      Bytes().swap(buffer_);
      pos_ = 0;
    }
    if (available() < kFramePrefixSize) return std::nullopt;
    const std::uint8_t* p = buffer_.data() + pos_;
    const std::uint8_t flag = p[0];
    // Each byte is widened before its shift, so the top one cannot overflow an int. Length bytes
    // 0, 0, 1, 44 give 256 + 44 = 300.
    const std::size_t length = (std::size_t{p[1]} << 24) | (std::size_t{p[2]} << 16) |
                               (std::size_t{p[3]} << 8) | std::size_t{p[4]};
    if (flag == 1) {
      return std::unexpected(Status{
          StatusCode::Internal,
          "protocol error: received message with compressed-flag but no grpc-encoding was specified",
          {},
          {}});
    }
    if (flag != 0) {
      return std::unexpected(Status{StatusCode::Internal,
                                    "protocol error: received message with invalid compression flag: " +
                                        std::to_string(flag) + " (valid flags are 0 and 1)" +
                                        flag_context_,
                                    {},
                                    {}});
    }
    // Has to come before the reserve below, which would otherwise allocate whatever length the
    // peer declared. A length equal to the limit passes.
    if (length > limit_) {
      return std::unexpected(Status{StatusCode::OutOfRange,
                                    "Error, decoded message length too large: found " +
                                        std::to_string(length) + " bytes, the limit is: " +
                                        std::to_string(limit_) + " bytes",
                                    {},
                                    {}});
    }
    pos_ += kFramePrefixSize;
    pending_ = length;
    // When the space after the prefix is too small, consumed bytes are dropped and the full length
    // is reserved at once, sparing repeated growth while a large message arrives.
    if (buffer_.capacity() - pos_ < length) {
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(pos_));
      pos_ = 0;
      buffer_.reserve(length);
    }
  }
  // A message of length 0 passes at once and yields an empty span, which is distinct from the
  // nullopt that means "wait for more".
  if (available() < *pending_) return std::nullopt;
  std::span<const std::uint8_t> message(buffer_.data() + pos_, *pending_);
  pos_ += *pending_;
  pending_.reset();
  return message;
}

// `message` must still point into buffer_, as its offset is computed from there. next() has
// already moved pos_ past it, so the rest starts at pos_. With a 10-byte message at the front and
// 5 bytes after it, offset is 5, pos_ is 15 and those 5 bytes are copied out before the buffer is
// moved away.
MessageReader::Taken MessageReader::take(std::span<const std::uint8_t> message) {
  const auto offset = static_cast<std::size_t>(message.data() - buffer_.data());
  Bytes rest(buffer_.begin() + static_cast<std::ptrdiff_t>(pos_), buffer_.end());
  Taken taken{std::move(buffer_), offset};
  buffer_ = std::move(rest);
  pos_ = 0;
  return taken;
}

std::optional<Status> MessageReader::finish() const {
  if (available() == 0) return std::nullopt;
  return Status{StatusCode::Internal, "Unexpected EOF decoding stream.", {}, {}};
}

}  // namespace olv_dashboard::transport
