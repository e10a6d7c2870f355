/*
 * Computes MD5 and SHA-1 through OpenSSL and implements RC4 directly. The RC4 constructor shuffles
 * a table of 256 bytes with the key; apply() and skip() both advance that table through next(), so
 * the order of calls decides which key stream byte meets which data byte.
 */
#include "platform/crypto/legacy.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <utility>

namespace olv::crypto {
namespace {

// As for SHA-256: these calls fail only when memory runs out or OpenSSL
// itself is broken.
template <std::size_t N>
std::array<std::uint8_t, N> evp_digest(const EVP_MD* md, ByteView input) {
  std::array<std::uint8_t, N> out;
  unsigned int len = 0;
  if (EVP_Digest(input.data(), input.size(), out.data(), &len, md, nullptr) != 1 || len != N) std::abort();
  return out;
}

}  // namespace

Md5Digest md5(ByteView input) { return evp_digest<16>(EVP_md5(), input); }
Sha1Digest sha1(ByteView input) { return evp_digest<20>(EVP_sha1(), input); }

Rc4::Rc4(ByteView key) {
  for (std::size_t k = 0; k < 256; ++k) s_[k] = static_cast<std::uint8_t>(k);
  // An empty key would make the modulo below divide by zero; the table then stays in ascending
  // order.
  if (key.empty()) return;
  std::uint8_t j = 0;
  for (std::size_t k = 0; k < 256; ++k) {
    // Short keys repeat, and the cast keeps the index within the table by wrapping at 256.
    j = static_cast<std::uint8_t>(j + s_[k] + key[k % key.size()]);
    std::swap(s_[k], s_[j]);
  }
}

std::uint8_t Rc4::next() {
  i_ = static_cast<std::uint8_t>(i_ + 1);
  j_ = static_cast<std::uint8_t>(j_ + s_[i_]);
  std::swap(s_[i_], s_[j_]);
  return s_[static_cast<std::uint8_t>(s_[i_] + s_[j_])];
}

// The same XOR encrypts and decrypts, but reversing it takes a new object with the same key, at
// the same stream position.
void Rc4::apply(std::uint8_t* data, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) data[k] ^= next();
}

void Rc4::skip(std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) next();
}

}  // namespace olv::crypto
