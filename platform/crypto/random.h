#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/crypto/bytes.h"

namespace olv::crypto {

// Bytes from the operating system's secure generator (for keys, salts, nonces).
void random_bytes(std::span<std::uint8_t> out);
Bytes random_bytes(std::size_t count);

}  // namespace olv::crypto
