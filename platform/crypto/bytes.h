#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace olv::crypto {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Text is hashed and encoded as its raw bytes.
inline ByteView as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace olv::crypto
