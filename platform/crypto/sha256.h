#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/crypto/bytes.h"

namespace olv::crypto {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(ByteView input);
inline Sha256Digest sha256(std::string_view input) { return sha256(as_bytes(input)); }

// Incremental SHA-256 for inputs read piece by piece (files, downloads).
class Sha256Hasher {
 public:
  Sha256Hasher();
  ~Sha256Hasher();
  Sha256Hasher(Sha256Hasher&&) noexcept;
  Sha256Hasher& operator=(Sha256Hasher&&) noexcept;

  Sha256Hasher& update(ByteView input);
  Sha256Hasher& update(std::string_view input) { return update(as_bytes(input)); }
  // Ends this hasher: call once, after the last update().
  Sha256Digest finalize();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace olv::crypto
