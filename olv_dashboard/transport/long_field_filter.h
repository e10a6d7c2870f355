// Sits between the socket and the HTTP/2 library of a server connection and
// rewrites header blocks that carry a literal string too long for the
// library's header decoder, which would otherwise end the whole connection.
// Each such string is replaced by a marker, kLongFieldMarkerSize bytes of
// 'x' sent as a plain literal, and its stream is noted, so that only that
// stream is answered with an error. The header table stays in step with
// the peer's: an entry of either size is larger than the table (we never
// allow more than 4096 bytes), which it empties. Everything else passes
// through unchanged; a header frame is held back only until it is whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "olv_dashboard/proto/wire.h"

namespace olv_dashboard::transport {

// Strings longer than this (as encoded) are too long for the decoder.
inline constexpr std::size_t kLongestField = 65535;
// Larger than the header table, so that it empties the table as the
// original string does.
inline constexpr std::size_t kLongFieldMarkerSize = 4097;

class LongFieldFilter {
 public:
  // A run of output bytes: from the input given to feed(), or from own().
  struct Piece {
    bool own = false;
    std::size_t offset = 0;
    std::size_t size = 0;
  };

  // `server`: the byte stream starts with the 24-byte client preface.
  explicit LongFieldFilter(bool server = true) : preface_left_(server ? 24 : 0) {}

  // Appends to `out` the pieces to pass on for `in`, in order. The pieces
  // stay valid until the next call.
  void feed(std::span<const std::uint8_t> in, std::vector<Piece>& out);

  // Whether a string of this stream's headers was replaced in the last
  // feed(), and whether a decoded name or value is the marker.
  bool replaced_in(std::int32_t stream_id) const;
  static bool is_marker(std::string_view text);

  std::span<const std::uint8_t> bytes(std::span<const std::uint8_t> in, const Piece& piece) const {
    return piece.own ? std::span<const std::uint8_t>(own_).subspan(piece.offset, piece.size)
                     : in.subspan(piece.offset, piece.size);
  }

 private:
  void pass(std::vector<Piece>& out, std::size_t offset, std::size_t size);
  void add_own(std::vector<Piece>& out, std::span<const std::uint8_t> bytes);
  // One whole HEADERS or CONTINUATION frame, header included.
  void header_frame(std::span<const std::uint8_t> frame, const std::size_t* in_offset, std::vector<Piece>& out);
  // Runs the header block fragment through the string scanner into
  // fragment_; true when something was replaced or dropped.
  bool scan(std::span<const std::uint8_t> fragment);
  void end_block();

  std::size_t preface_left_;
  std::size_t pass_left_ = 0;  // payload bytes of a frame passed through unchanged
  Bytes partial_;              // a frame (or its header) split over reads
  Bytes own_;
  Bytes fragment_;

  // The header block scanner.
  enum class State { Start, Integer, Length, String, Verbatim };
  State state_ = State::Start;
  int strings_left_ = 0;          // in the current representation
  int integer_bytes_ = 0;
  Bytes length_bytes_;            // of the string length being read
  std::uint64_t length_ = 0;
  int length_shift_ = 0;
  std::uint64_t string_left_ = 0;
  bool skipping_ = false;         // the current string is being replaced
  std::vector<std::int32_t> replaced_;  // streams with a replaced string, this feed
};

}  // namespace olv_dashboard::transport
