/*
 * Encrypts and authenticates bytes with libsodium's ChaCha20-Poly1305 into one buffer, and
 * reverses that. Sealing without a given nonce draws one and passes it to the other overload,
 * which puts the nonce in front of the ciphertext, so opening needs only the key, the sealed bytes
 * and the same associated data.
 */
#include "platform/crypto/aead.h"

#include <sodium.h>

#include <cstdlib>
#include <mutex>

#include "platform/crypto/random.h"

namespace olv::crypto {

namespace {

void ensure_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) std::abort();
  });
}

// The header's sizes are plain numbers; a mismatch with the library stops the build here.
static_assert(kAeadKeySize == crypto_aead_chacha20poly1305_ietf_KEYBYTES);
static_assert(kAeadNonceSize == crypto_aead_chacha20poly1305_ietf_NPUBBYTES);
static_assert(kAeadTagSize == crypto_aead_chacha20poly1305_ietf_ABYTES);

}  // namespace

Bytes aead_seal(const AeadKey& key, ByteView plaintext, ByteView aad) {
  AeadNonce nonce{};
  random_bytes(nonce);
  return aead_seal(key, nonce, plaintext, aad);
}

Bytes aead_seal(const AeadKey& key, const AeadNonce& nonce, ByteView plaintext, ByteView aad) {
  ensure_sodium();
  Bytes out(kAeadNonceSize + plaintext.size() + kAeadTagSize);
  std::copy(nonce.begin(), nonce.end(), out.begin());
  unsigned long long written = 0;
  crypto_aead_chacha20poly1305_ietf_encrypt(out.data() + kAeadNonceSize, &written, plaintext.data(), plaintext.size(),
                                            aad.data(), aad.size(), nullptr, nonce.data(), key.data());
  out.resize(kAeadNonceSize + written);
  return out;
}

std::optional<Bytes> aead_open(const AeadKey& key, ByteView sealed, ByteView aad) {
  ensure_sodium();
  // Must come before the unsigned subtractions below, which would wrap for shorter input. The
  // minimum of 12 + 16 = 28 bytes is a sealed empty plaintext.
  if (sealed.size() < kAeadNonceSize + kAeadTagSize) return std::nullopt;
  const std::uint8_t* nonce = sealed.data();
  ByteView body = sealed.subspan(kAeadNonceSize);
  Bytes out(body.size() - kAeadTagSize);
  unsigned long long written = 0;
  if (crypto_aead_chacha20poly1305_ietf_decrypt(out.data(), &written, nullptr, body.data(), body.size(), aad.data(),
                                                aad.size(), nonce, key.data()) != 0) {
    return std::nullopt;
  }
  out.resize(written);
  return out;
}

}  // namespace olv::crypto
