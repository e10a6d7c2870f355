#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/crypto/bytes.h"

namespace olv::crypto {

// ChaCha20-Poly1305 (IETF: 96-bit nonce) authenticated encryption. A sealed
// message is nonce (12 bytes) || ciphertext || tag (16 bytes).
inline constexpr std::size_t kAeadKeySize = 32;
inline constexpr std::size_t kAeadNonceSize = 12;
inline constexpr std::size_t kAeadTagSize = 16;

using AeadKey = std::array<std::uint8_t, kAeadKeySize>;
using AeadNonce = std::array<std::uint8_t, kAeadNonceSize>;

// Seals with a fresh random nonce. `aad` is authenticated, not encrypted.
Bytes aead_seal(const AeadKey& key, ByteView plaintext, ByteView aad = {});
// The same with a given nonce; a nonce must never be used twice with one key.
Bytes aead_seal(const AeadKey& key, const AeadNonce& nonce, ByteView plaintext, ByteView aad = {});
// The plaintext, or nothing when the message is too short, was altered, or was
// sealed with another key or other `aad`.
std::optional<Bytes> aead_open(const AeadKey& key, ByteView sealed, ByteView aad = {});

}  // namespace olv::crypto
