// Protocol-buffers wire primitives shared by the generated message codecs.
// Writers work on raw pointers into a buffer sized beforehand by
// `encoded_len`; the reader keeps one position over the whole input, so
// lengths inside nested messages are checked against the bytes left in the
// input, and the nested message's own end separately.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "olv_dashboard/proto/codec_errors.h"

namespace olv_dashboard {

using Bytes = std::vector<std::uint8_t>;

namespace wire {

enum class WireType : std::uint8_t {
  Varint = 0,
  SixtyFourBit = 1,
  LengthDelimited = 2,
  StartGroup = 3,
  EndGroup = 4,
  ThirtyTwoBit = 5,
};

std::string_view wire_type_name(WireType type);

// Nesting budget of a top-level read.
inline constexpr int kRecursionLimit = 100;

// ---- writing -------------------------------------------------------------

constexpr std::size_t varint_len(std::uint64_t v) {
  return static_cast<std::size_t>((std::bit_width(v | 1) * 9 + 64) / 64);
}

// Length of a length-delimited payload of n bytes, with its length prefix.
constexpr std::size_t delimited_len(std::size_t n) { return varint_len(n) + n; }

inline std::uint8_t* put_varint(std::uint8_t* p, std::uint64_t v) {
  while (v >= 0x80) {
    *p++ = static_cast<std::uint8_t>(v | 0x80);
    v >>= 7;
  }
  *p++ = static_cast<std::uint8_t>(v);
  return p;
}

inline std::uint8_t* put_delimited(std::uint8_t* p, const void* data, std::size_t n) {
  p = put_varint(p, n);
  if (n != 0) std::memcpy(p, data, n);
  return p + n;
}

inline std::uint8_t* put_delimited(std::uint8_t* p, std::string_view s) {
  return put_delimited(p, s.data(), s.size());
}

inline std::uint8_t* put_delimited(std::uint8_t* p, const Bytes& b) {
  return put_delimited(p, b.data(), b.size());
}

// ---- reading -------------------------------------------------------------

bool is_utf8(const std::uint8_t* data, std::size_t size);

// Reading state of one top-level read. Every reading step returns false on
// failure, after storing the description in `error`; callers append their
// (message, field) pair on the way out.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> input)
      : pos(input.data()), end(input.data() + input.size()) {}
  // Reads `input`, which lies in `owner`: a large bytes field of the
  // top-level message may take owner's memory instead of a copy (see
  // hand_over).
  Reader(std::span<const std::uint8_t> input, Bytes& owner) : Reader(input) { owner_ = &owner; }

  const std::uint8_t* pos;
  const std::uint8_t* end;
  DecodeError error;

  bool fail(std::string description);
  bool fail_in(std::string_view message, std::string_view field) {
    error.context.emplace_back(message, field);
    return false;
  }

  std::size_t left() const { return static_cast<std::size_t>(end - pos); }

  bool read_varint(std::uint64_t& v) {
    if (pos < end && *pos < 0x80) {
      v = *pos++;
      return true;
    }
    return read_varint_slow(v);
  }

  bool read_key(std::uint32_t& field, WireType& type) {
    if (pos < end && *pos < 0x80) {
      const std::uint8_t key = *pos;
      const std::uint8_t wt = key & 7;
      if (wt <= 5 && key >= 8) {
        ++pos;
        field = key >> 3;
        type = static_cast<WireType>(wt);
        return true;
      }
    }
    return read_key_slow(field, type);
  }

  bool expect(WireType got, WireType want) {
    return got == want || wrong_type(got, want);
  }

  bool read_string(WireType type, std::string& out) {
    const std::uint8_t* data = nullptr;
    std::size_t n = 0;
    if (!read_delimited(type, data, n)) return false;
    if (!is_utf8(data, n)) return fail("invalid string value: data is not UTF-8 encoded");
    out.assign(reinterpret_cast<const char*>(data), n);
    return true;
  }

  bool read_bytes(WireType type, Bytes& out) {
    const std::uint8_t* data = nullptr;
    std::size_t n = 0;
    if (!read_delimited(type, data, n)) return false;
    if (owner_ && depth_ == 0 && n >= kTakeAtLeast && n >= owner_->size() / 2) {
      return defer_bytes(out, data, n);
    }
    if (taking_.out == &out) taking_ = {};  // a later occurrence wins
    out.assign(data, data + n);
    return true;
  }

  // After the whole message has been read: gives the deferred field its
  // bytes, moved to the front of the owner's memory, which it then owns.
  void hand_over();

  bool read_bool(WireType type, bool& out) {
    std::uint64_t v;
    if (!expect(type, WireType::Varint) || !read_varint(v)) return false;
    out = v != 0;
    return true;
  }

  bool read_u32(WireType type, std::uint32_t& out) {
    std::uint64_t v;
    if (!expect(type, WireType::Varint) || !read_varint(v)) return false;
    out = static_cast<std::uint32_t>(v);  // the low 32 bits, without a range check
    return true;
  }

  bool read_u64(WireType type, std::uint64_t& out) {
    return expect(type, WireType::Varint) && read_varint(out);
  }

  // Opens a nested message or map entry: budget check, then its length.
  bool enter(int budget, const std::uint8_t*& limit) {
    if (budget <= 0) return fail("recursion limit reached");
    std::uint64_t n;
    if (!read_varint(n)) return false;
    if (n > left()) return fail("buffer underflow");
    limit = pos + n;
    ++depth_;
    return true;
  }

  // Closes it: its last field must end exactly at its declared length.
  bool leave(const std::uint8_t* limit) {
    --depth_;
    return pos == limit || fail("delimited length exceeded");
  }

  // Skips a field that the message does not declare.
  bool skip(WireType type, std::uint32_t field, int budget);

 private:
  // A field of at least this size, and at least half of the owner's bytes,
  // is worth taking over instead of copying.
  static constexpr std::size_t kTakeAtLeast = 64 * 1024;

  // A top-level bytes field whose value is set by hand_over. Only top-level
  // fields qualify: their places stay put until the read ends.
  struct Taking {
    Bytes* out = nullptr;
    const std::uint8_t* data = nullptr;
    std::size_t n = 0;
  };

  bool defer_bytes(Bytes& out, const std::uint8_t* data, std::size_t n);
  bool read_varint_slow(std::uint64_t& v);
  bool read_key_slow(std::uint32_t& field, WireType& type);
  bool wrong_type(WireType got, WireType want);
  bool read_delimited(WireType type, const std::uint8_t*& data, std::size_t& n) {
    std::uint64_t len;
    if (!expect(type, WireType::LengthDelimited) || !read_varint(len)) return false;
    if (len > left()) return fail("buffer underflow");
    data = pos;
    n = static_cast<std::size_t>(len);
    pos += n;
    return true;
  }

  Bytes* owner_ = nullptr;
  int depth_ = 0;
  Taking taking_;
};

}  // namespace wire
}  // namespace olv_dashboard
