#pragma once

#include <string_view>

#include "platform/crypto/bytes.h"
#include "platform/crypto/sha256.h"

namespace olv::crypto {

// HMAC-SHA256 of `data` under `key` (token signatures, request signing).
Sha256Digest hmac_sha256(ByteView key, ByteView data);
inline Sha256Digest hmac_sha256(ByteView key, std::string_view data) { return hmac_sha256(key, as_bytes(data)); }
inline Sha256Digest hmac_sha256(std::string_view key, std::string_view data) {
  return hmac_sha256(as_bytes(key), as_bytes(data));
}

}  // namespace olv::crypto
