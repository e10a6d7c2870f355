#pragma once

// The digests and the stream cipher of legacy file formats (Office binary
// documents encrypt with RC4 keyed by MD5 or SHA-1). Not for new designs.

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/crypto/bytes.h"

namespace olv::crypto {

using Md5Digest = std::array<std::uint8_t, 16>;
using Sha1Digest = std::array<std::uint8_t, 20>;

Md5Digest md5(ByteView input);
inline Md5Digest md5(std::string_view input) { return md5(as_bytes(input)); }
Sha1Digest sha1(ByteView input);
inline Sha1Digest sha1(std::string_view input) { return sha1(as_bytes(input)); }

// RC4: a key of 1 to 256 bytes, then the key stream XORed over the data in
// order; skip() discards key stream.
class Rc4 {
 public:
  explicit Rc4(ByteView key);
  void apply(std::uint8_t* data, std::size_t n);
  void skip(std::size_t n);

 private:
  std::uint8_t next();
  std::array<std::uint8_t, 256> s_{};
  std::uint8_t i_ = 0, j_ = 0;
};

}  // namespace olv::crypto
