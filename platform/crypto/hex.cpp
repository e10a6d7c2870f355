/*
 * Writes bytes as lower-case hex and reads hex of either case back. Reading refuses an odd length
 * before it decodes anything, then stops at the first bad digit and reports its index.
 */
#include "platform/crypto/hex.h"

namespace olv::crypto {
namespace {

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Negative, so that it cannot be confused with the digit 0.
  return -1;
}

}  // namespace

std::string to_hex(ByteView bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0f]);
  }
  return out;
}

std::expected<Bytes, std::string> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) {
    return std::unexpected("odd number of hex digits (" + std::to_string(hex.size()) + ")");
  }
  Bytes out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = digit_value(hex[i]);
    int lo = digit_value(hex[i + 1]);
    if (hi < 0 || lo < 0) {
      // The earlier digit of a pair is reported first: "zz" names index 0, "0g" index 1.
      std::size_t at = hi < 0 ? i : i + 1;
      return std::unexpected("invalid hex digit at index " + std::to_string(at));
    }
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

}  // namespace olv::crypto
