#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/crypto/bytes.h"

namespace olv::crypto {

inline constexpr std::size_t blake3_default_length = 32;

using Blake3Digest = std::array<std::uint8_t, blake3_default_length>;

// Incremental BLAKE3 (plain hashing mode). Feed input with update() in any
// pieces; finalize() does not change the state, so more input may follow.
class Blake3Hasher {
 public:
  Blake3Hasher();

  Blake3Hasher& update(ByteView input);
  Blake3Hasher& update(std::string_view input) { return update(as_bytes(input)); }

  Blake3Digest finalize() const;
  // Extendable output: fills `out` with the first out.size() bytes of the
  // output stream; the first 32 bytes equal finalize().
  void finalize(std::span<std::uint8_t> out) const;
  Bytes finalize(std::size_t length) const;

 private:
  using Words = std::array<std::uint32_t, 8>;

  struct Chunk {
    Words cv;
    std::uint64_t counter = 0;
    std::array<std::uint8_t, 64> block{};
    std::size_t block_len = 0;
    std::size_t blocks_compressed = 0;

    std::size_t length() const { return 64 * blocks_compressed + block_len; }
  };

  void push_chunk_cv(Words cv, std::uint64_t total_chunks);

  Chunk chunk_;
  // One pending subtree per level; at most 54 levels for 2^64 bytes of input.
  std::array<Words, 54> stack_{};
  std::size_t stack_len_ = 0;
};

Blake3Digest blake3(ByteView input);
inline Blake3Digest blake3(std::string_view input) { return blake3(as_bytes(input)); }
Bytes blake3(ByteView input, std::size_t length);

}  // namespace olv::crypto
