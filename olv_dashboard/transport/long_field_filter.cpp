/*
 * Rewrites the HTTP/2 bytes of a peer ahead of the library that parses them, so that a header
 * string longer than kLongestField arrives there as a fixed run of x characters. The byte stream
 * is cut into frames, HEADERS and CONTINUATION payloads are walked as HPACK, and changed or padded
 * ones are rebuilt. Output is a list of pieces pointing either into the caller's input or into
 * own_. Unfinished frames and the scanner's position stay in members between calls, so one filter
 * serves one connection and must see its bytes in order.
 */
#include "olv_dashboard/transport/long_field_filter.h"

#include <algorithm>

namespace olv_dashboard::transport {
namespace {

constexpr std::uint8_t kHeaders = 0x1;
constexpr std::uint8_t kContinuation = 0x9;
constexpr std::uint8_t kEndHeaders = 0x4;
constexpr std::uint8_t kPadded = 0x8;
constexpr std::uint8_t kPriority = 0x20;
constexpr std::size_t kFrameHeader = 9;
// The largest frame the peer may send us (we never raise it).
constexpr std::size_t kMaxFrame = 16384;

// The length is 24 bits, big-endian, and excludes the 9-byte header: 00 40 00 gives 16384.
std::size_t frame_length(const std::uint8_t* h) {
  return (std::size_t{h[0]} << 16) | (std::size_t{h[1]} << 8) | std::size_t{h[2]};
}

// A header frame over kMaxFrame counts as an ordinary one: it is passed on unscanned, which also
// bounds what partial_ has to hold to 9 + 16384 bytes.
bool is_header_frame(const std::uint8_t* h) {
  return (h[3] == kHeaders || h[3] == kContinuation) && frame_length(h) <= kMaxFrame;
}

void append_frame_header(Bytes& out, std::size_t length, std::uint8_t type, std::uint8_t flags,
                         const std::uint8_t* stream_id) {
  out.push_back(static_cast<std::uint8_t>(length >> 16));
  out.push_back(static_cast<std::uint8_t>(length >> 8));
  out.push_back(static_cast<std::uint8_t>(length));
  out.push_back(type);
  out.push_back(flags);
  out.insert(out.end(), stream_id, stream_id + 4);
}

}  // namespace

// Touching input ranges are joined: a frame header at offset 0 of size 9 and its payload at offset
// 9 of size 20 become one piece of 29 bytes.
void LongFieldFilter::pass(std::vector<Piece>& out, std::size_t offset, std::size_t size) {
  if (size == 0) return;
  if (!out.empty() && !out.back().own && out.back().offset + out.back().size == offset) {
    out.back().size += size;
  } else {
    out.push_back(Piece{false, offset, size});
  }
}

void LongFieldFilter::add_own(std::vector<Piece>& out, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  // Pieces keep an offset, not a pointer, because own_ may move in memory as it grows.
  const std::size_t offset = own_.size();
  own_.insert(own_.end(), bytes.begin(), bytes.end());
  if (!out.empty() && out.back().own && out.back().offset + out.back().size == offset) {
    out.back().size += bytes.size();
  } else {
    out.push_back(Piece{true, offset, bytes.size()});
  }
}

// Answers for the latest feed only, since feed empties the list when it starts.
bool LongFieldFilter::replaced_in(std::int32_t stream_id) const {
  return std::find(replaced_.begin(), replaced_.end(), stream_id) != replaced_.end();
}

bool LongFieldFilter::is_marker(std::string_view text) {
  return text.size() == kLongFieldMarkerSize &&
         std::all_of(text.begin(), text.end(), [](char c) { return c == 'x'; });
}

// Starting a call drops own_, so the pieces of the previous call must be used up before the next
// one. They also refer to `in`, which has to outlive them.
void LongFieldFilter::feed(std::span<const std::uint8_t> in, std::vector<Piece>& out) {
  own_.clear();
  replaced_.clear();
  std::size_t pos = 0;
  while (pos < in.size()) {
    const std::size_t avail = in.size() - pos;
    if (preface_left_ > 0 || pass_left_ > 0) {
      // The preface comes before any frame, so it is used up first. Either count may span several
      // reads; what is left carries over.
      std::size_t& left = preface_left_ > 0 ? preface_left_ : pass_left_;
      const std::size_t k = std::min(left, avail);
      pass(out, pos, k);
      left -= k;
      pos += k;
      continue;
    }
    if (partial_.empty()) {
      if (avail < kFrameHeader) {
        partial_.assign(in.begin() + static_cast<std::ptrdiff_t>(pos), in.end());
        break;
      }
      const std::uint8_t* h = in.data() + pos;
      const std::size_t length = frame_length(h);
      if (!is_header_frame(h)) {
        pass(out, pos, kFrameHeader);
        pos += kFrameHeader;
        // Other payloads are never buffered: the count lets the coming turns, or later calls, pass
        // them straight through.
        pass_left_ = length;
        continue;
      }
      // A header frame is handled only when whole, so an incomplete one waits in partial_ for the
      // next read.
      if (avail < kFrameHeader + length) {
        partial_.assign(in.begin() + static_cast<std::ptrdiff_t>(pos), in.end());
        break;
      }
      header_frame(in.subspan(pos, kFrameHeader + length), &pos, out);
      pos += kFrameHeader + length;
      continue;
    }
    // Completing a frame begun in an earlier read.
    if (partial_.size() < kFrameHeader) {
      const std::size_t k = std::min(kFrameHeader - partial_.size(), avail);
      partial_.insert(partial_.end(), in.begin() + static_cast<std::ptrdiff_t>(pos),
                      in.begin() + static_cast<std::ptrdiff_t>(pos + k));
      pos += k;
      if (partial_.size() < kFrameHeader) break;
      if (!is_header_frame(partial_.data())) {
        pass_left_ = frame_length(partial_.data());
        // Part of this frame header came with an earlier read and is no longer in `in`, so it has
        // to be copied rather than passed as a range.
        add_own(out, partial_);
        partial_.clear();
        continue;
      }
    }
    const std::size_t whole = kFrameHeader + frame_length(partial_.data());
    // May be 0: a frame with an empty payload is whole as soon as its header is, even at the end
    // of the input.
    const std::size_t k = std::min(whole - partial_.size(), in.size() - pos);
    partial_.insert(partial_.end(), in.begin() + static_cast<std::ptrdiff_t>(pos),
                    in.begin() + static_cast<std::ptrdiff_t>(pos + k));
    pos += k;
    if (partial_.size() < whole) break;
    header_frame(partial_, nullptr, out);
    partial_.clear();
  }
}

// `in_offset` tells where the frame lies in the current input, letting an untouched frame go out
// as a range; null means it was assembled in partial_ and must be copied.
void LongFieldFilter::header_frame(std::span<const std::uint8_t> frame, const std::size_t* in_offset,
                                   std::vector<Piece>& out) {
  const std::uint8_t type = frame[3];
  const std::uint8_t flags = frame[4];
  std::span<const std::uint8_t> payload = frame.subspan(kFrameHeader);
  std::size_t start = 0;
  std::size_t padding = 0;
  if (type == kHeaders) {
    if (flags & kPadded) {
      if (payload.empty()) return in_offset ? pass(out, *in_offset, frame.size()) : add_own(out, frame);
      padding = payload[0];
      start = 1;
    }
    if (flags & kPriority) start += 5;
  }
  // Example: a 10-byte payload with both flags has start 6, so a padding of 5 makes 11 and does
  // not fit.
  if (start + padding > payload.size()) {
    // Malformed: the library refuses it as it is.
    end_block();
    return in_offset ? pass(out, *in_offset, frame.size()) : add_own(out, frame);
  }
  const bool changed = scan(payload.subspan(start, payload.size() - start - padding));
  // Without END_HEADERS the scanner keeps its position, as a string may run on into the next
  // CONTINUATION.
  if (flags & kEndHeaders) end_block();
  if (!changed && padding == 0 && !(flags & kPadded)) {
    return in_offset ? pass(out, *in_offset, frame.size()) : add_own(out, frame);
  }
  const std::uint8_t* stream_id = frame.data() + 5;
  if (changed) {
    const std::int32_t id = static_cast<std::int32_t>(
        ((std::uint32_t{stream_id[0]} & 0x7f) << 24) | (std::uint32_t{stream_id[1]} << 16) |
        (std::uint32_t{stream_id[2]} << 8) | std::uint32_t{stream_id[3]});
    // Several changed frames of one stream in the same call leave a single entry.
    if (!replaced_in(id)) replaced_.push_back(id);
  }
  // A continuation that held only skipped bytes is left out: the library
  // allows few of them per block.
  if (type == kContinuation && fragment_.empty() && !(flags & kEndHeaders)) return;
  // Frames of our own: the same block without padding, split to the frame size.
  const std::span<const std::uint8_t> priority =
      type == kHeaders && (flags & kPriority) ? payload.subspan((flags & kPadded) ? 1 : 0, 5)
                                              : std::span<const std::uint8_t>();
  std::span<const std::uint8_t> rest(fragment_);
  Bytes built;
  bool first = true;
  // The body runs at least once, so an empty fragment still yields the frame that carries
  // END_HEADERS. Example: 20000 bytes with priority give a first frame of 5 + 16379 bytes and a
  // CONTINUATION of 3621. END_HEADERS moves to the last frame; other flags, such as END_STREAM,
  // stay on the first.
  do {
    const std::size_t room = kMaxFrame - (first ? priority.size() : 0);
    const std::size_t k = std::min(room, rest.size());
    const bool last = k == rest.size();
    const std::uint8_t out_type = first ? type : kContinuation;
    std::uint8_t out_flags = first ? static_cast<std::uint8_t>(flags & ~(kPadded | kEndHeaders)) : 0;
    if (last) out_flags |= flags & kEndHeaders;
    const std::size_t length = k + (first ? priority.size() : 0);
    append_frame_header(built, length, out_type, out_flags, stream_id);
    if (first) built.insert(built.end(), priority.begin(), priority.end());
    built.insert(built.end(), rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(k));
    rest = rest.subspan(k);
    first = false;
  } while (!rest.empty());
  add_own(out, built);
}

// length_ and length_shift_ are left alone here because begin_string sets them before each use.
void LongFieldFilter::end_block() {
  state_ = State::Start;
  strings_left_ = 0;
  integer_bytes_ = 0;
  length_bytes_.clear();
  string_left_ = 0;
  skipping_ = false;
}

// Copies the block to fragment_ while leaving out long strings, and returns whether it left
// anything out. It decodes only enough HPACK to find where strings begin and end; it keeps no
// header table and does no Huffman decoding.
bool LongFieldFilter::scan(std::span<const std::uint8_t> in) {
  fragment_.clear();
  bool changed = false;
  std::size_t i = 0;
  auto begin_string = [&] {
    state_ = State::Length;
    length_bytes_.clear();
    length_ = 0;
    length_shift_ = 0;
  };
  // Runs after a field's index and after each of its strings. Byte 0x40 announces a new name, so
  // strings_left_ goes 2, 1, 0 through name and value; 0x41 names table entry 1 and has just the
  // value to come.
  auto end_representation = [&] {
    if (strings_left_ > 0) {
      begin_string();
    } else {
      state_ = State::Start;
    }
  };
  while (i < in.size()) {
    const std::uint8_t b = in[i];
    switch (state_) {
      case State::Verbatim:
        fragment_.insert(fragment_.end(), in.begin() + static_cast<std::ptrdiff_t>(i), in.end());
        return changed;
      case State::Start: {
        fragment_.push_back(b);
        ++i;
        std::uint8_t prefix_mask = 0;
        if (b & 0x80) {  // indexed field
          prefix_mask = 0x7f;
          strings_left_ = 0;
        } else if ((b & 0xc0) == 0x40) {  // literal, indexed after
          prefix_mask = 0x3f;
          strings_left_ = (b & prefix_mask) == 0 ? 2 : 1;
        } else if ((b & 0xe0) == 0x20) {  // table size update
          prefix_mask = 0x1f;
          strings_left_ = 0;
        } else {  // literal, not indexed or never indexed
          prefix_mask = 0x0f;
          strings_left_ = (b & prefix_mask) == 0 ? 2 : 1;
        }
        // A prefix of all ones means the integer goes on in further bytes, which must be stepped
        // over before any string.
        if ((b & prefix_mask) == prefix_mask) {
          state_ = State::Integer;
          integer_bytes_ = 0;
        } else {
          end_representation();
        }
        break;
      }
      case State::Integer:
        fragment_.push_back(b);
        ++i;
        // A ninth continuation byte gives up on the block: the rest is copied as it came until
        // end_block resets the state.
        if (++integer_bytes_ > 8) {
          state_ = State::Verbatim;
        } else if (!(b & 0x80)) {
          end_representation();
        }
        break;
      case State::Length: {
        length_bytes_.push_back(b);
        ++i;
        bool done = false;
        if (length_bytes_.size() == 1) {
          // The top bit marks Huffman coding and is no part of the length, so the limit applies to
          // the encoded size. Example: 7f 80 02 gives 127 + 0 + 256 = 383.
          length_ = b & 0x7f;
          done = length_ < 0x7f;
        } else {
          length_ += std::uint64_t{static_cast<std::uint8_t>(b & 0x7f)} << length_shift_;
          length_shift_ += 7;
          done = !(b & 0x80);
          // Reached when the fifth continuation byte still asks for more; the held bytes are put
          // back and the block goes on unscanned.
          if (!done && length_shift_ > 28) {
            fragment_.insert(fragment_.end(), length_bytes_.begin(), length_bytes_.end());
            state_ = State::Verbatim;
            break;
          }
        }
        if (!done) break;
        --strings_left_;
        string_left_ = length_;
        skipping_ = length_ > kLongestField;
        if (skipping_) {
          changed = true;
          // The marker as a plain literal: 7-bit prefix integer, then its bytes.
          std::size_t n = kLongFieldMarkerSize - 0x7f;
          fragment_.push_back(0x7f);
          while (n >= 0x80) {
            fragment_.push_back(static_cast<std::uint8_t>((n & 0x7f) | 0x80));
            n >>= 7;
          }
          fragment_.push_back(static_cast<std::uint8_t>(n));
          fragment_.insert(fragment_.end(), kLongFieldMarkerSize, 'x');
        } else {
          fragment_.insert(fragment_.end(), length_bytes_.begin(), length_bytes_.end());
        }
        // An empty string has no bytes to wait for, so the next string or field begins at once.
        if (string_left_ == 0) end_representation();
        else state_ = State::String;
        break;
      }
      case State::String: {
        const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(string_left_, in.size() - i));
        if (skipping_) {
          // Set again because a later frame may hold nothing but the rest of a skipped string, and
          // it too must be rebuilt.
          changed = true;
        } else {
          fragment_.insert(fragment_.end(), in.begin() + static_cast<std::ptrdiff_t>(i),
                           in.begin() + static_cast<std::ptrdiff_t>(i + k));
        }
        i += k;
        string_left_ -= k;
        if (string_left_ == 0) end_representation();
        break;
      }
    }
  }
  return changed;
}

}  // namespace olv_dashboard::transport
