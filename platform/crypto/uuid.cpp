/*
 * Builds a UUID from 16 random bytes by overwriting the version and variant bits and writing the
 * bytes out as hex.
 */
#include "platform/crypto/uuid.h"

#include <array>
#include <cstdint>

#include "platform/crypto/random.h"

namespace olv::crypto {

std::string uuid_v4() {
  std::array<std::uint8_t, 16> b{};
  random_bytes(b);
  // For example, 0xF7 becomes 0x47 here, and would become 0xB7 in b[8].
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char hex[] = "0123456789abcdef";
  std::string id;
  id.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
    id += hex[b[i] >> 4];
    id += hex[b[i] & 0x0F];
  }
  return id;
}

}  // namespace olv::crypto
