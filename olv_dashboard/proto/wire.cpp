/*
 * Does the longer steps of reading Protocol Buffers input: multi-byte varints and keys, strict
 * UTF-8 checks, skipping undeclared fields, and giving a large bytes field the input's own memory.
 * The inline readers in wire.h handle one-byte varints and keys themselves and fall back to the
 * slow versions here. A failing step stores its description through fail and returns false, so the
 * caller can stop and add its context.
 */
#include "olv_dashboard/proto/wire.h"

#include <string>

namespace olv_dashboard::wire {

std::string_view wire_type_name(WireType type) {
  switch (type) {
    case WireType::Varint: return "Varint";
    case WireType::SixtyFourBit: return "SixtyFourBit";
    case WireType::LengthDelimited: return "LengthDelimited";
    case WireType::StartGroup: return "StartGroup";
    case WireType::EndGroup: return "EndGroup";
    case WireType::ThirtyTwoBit: return "ThirtyTwoBit";
  }
  return "?";
}

bool is_utf8(const std::uint8_t* s, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    // Most texts are ASCII: check eight bytes at a time.
    while (i + 8 <= n) {
      // The mask tests the top bit of all eight bytes at once, so byte order does not matter;
      // memcpy allows any alignment.
      std::uint64_t chunk;
      std::memcpy(&chunk, s + i, 8);
      if (chunk & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    const std::uint8_t c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    // Strict UTF-8: no over-long forms, no surrogates, nothing above U+10FFFF.
    std::size_t len;
    // Only the second byte has special bounds. E0 80 would start an over-long form, ED A0 would
    // give the surrogate U+D800, and F4 90 would give U+110000.
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (n - i < len) return false;
    if (s[i + 1] < lo || s[i + 1] > hi) return false;
    for (std::size_t k = 2; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

bool Reader::defer_bytes(Bytes& out, const std::uint8_t* data, std::size_t n) {
  // Only one field takes the memory: an earlier one gets its copy now.
  if (taking_.out && taking_.out != &out) taking_.out->assign(taking_.data, taking_.data + taking_.n);
  // Only the place is recorded, so the owner's memory must stay unchanged until hand_over.
  taking_ = {&out, data, n};
  out.clear();
  return true;
}

void Reader::hand_over() {
  if (!taking_.out) return;
  // The read is over, so the bytes in front of the field are no longer needed.
  std::memmove(owner_->data(), taking_.data, taking_.n);
  // Shrinking has to follow the move, or bytes near the end of the input would be cut off first.
  owner_->resize(taking_.n);
  *taking_.out = std::move(*owner_);
  owner_->clear();
  taking_ = {};
}

bool Reader::fail(std::string description) {
  error.description = std::move(description);
  return false;
}

// Seven bits per byte, lowest first: AC 02 gives 0x2C + (2 << 7) = 300. On failure v is left
// alone.
bool Reader::read_varint_slow(std::uint64_t& v) {
  // At most ten bytes; the tenth may only carry the top bit of a 64-bit value.
  std::uint64_t value = 0;
  for (int count = 0; count < 10 && pos < end; ++count) {
    const std::uint8_t byte = *pos++;
    value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * count);
    if (byte < 0x80) {
      if (count == 9 && byte >= 0x02) return fail("invalid varint");
      v = value;
      return true;
    }
  }
  return fail("invalid varint");
}

bool Reader::read_key_slow(std::uint32_t& field, WireType& type) {
  std::uint64_t key;
  if (!read_varint(key)) return false;
  if (key > 0xFFFFFFFFULL) return fail("invalid key value: " + std::to_string(key));
  const std::uint64_t wt = key & 7;
  if (wt > 5) return fail("invalid wire type value: " + std::to_string(wt));
  if ((key >> 3) == 0) return fail("invalid tag value: 0");
  // For example, key 130 (bytes 82 01) is field 16 with wire type 2.
  field = static_cast<std::uint32_t>(key >> 3);
  type = static_cast<WireType>(wt);
  return true;
}

bool Reader::wrong_type(WireType got, WireType want) {
  std::string text = "invalid wire type: ";
  text += wire_type_name(got);
  text += " (expected ";
  text += wire_type_name(want);
  text += ')';
  return fail(std::move(text));
}

bool Reader::skip(WireType type, std::uint32_t field, int budget) {
  if (budget <= 0) return fail("recursion limit reached");
  std::uint64_t len = 0;
  switch (type) {
    case WireType::Varint: {
      std::uint64_t ignored;
      if (!read_varint(ignored)) return false;
      break;
    }
    case WireType::SixtyFourBit: len = 8; break;
    case WireType::ThirtyTwoBit: len = 4; break;
    case WireType::LengthDelimited:
      if (!read_varint(len)) return false;
      break;
    case WireType::StartGroup:
      // Nested groups use up the budget, and the end tag must carry the number of the field that
      // opened the group.
      for (;;) {
        std::uint32_t inner;
        WireType inner_type;
        if (!read_key(inner, inner_type)) return false;
        if (inner_type == WireType::EndGroup) {
          if (inner != field) return fail("unexpected end group tag");
          break;
        }
        if (!skip(inner_type, inner, budget - 1)) return false;
      }
      break;
    case WireType::EndGroup: return fail("unexpected end group tag");
  }
  // For varints and groups len is still 0 here, so nothing more is skipped.
  if (len > left()) return fail("buffer underflow");
  pos += len;
  return true;
}

}  // namespace olv_dashboard::wire
