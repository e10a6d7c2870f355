/*
 * Computes BLAKE3 over input that arrives in pieces, without keeping the input. Bytes gather into
 * 64-byte blocks and 1024-byte chunks; the chaining value of each closed chunk goes onto a stack
 * of finished left subtrees, where subtrees of equal size are merged. Finalising turns the open
 * chunk into a node, folds the stack into it and compresses the last node with the root flag. For
 * that reason update() holds back the latest full block and chunk until more input follows.
 */
#include "platform/crypto/blake3.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace olv::crypto {
namespace {

using Words = std::array<std::uint32_t, 8>;
using Block = std::array<std::uint32_t, 16>;

constexpr std::size_t block_size = 64;
constexpr std::size_t chunk_size = 1024;

// The flags enter the compression state, so equal bytes give different results as the start or end
// of a chunk, as a parent or as the root.
constexpr std::uint32_t flag_chunk_start = 1u << 0;
constexpr std::uint32_t flag_chunk_end = 1u << 1;
constexpr std::uint32_t flag_parent = 1u << 2;
constexpr std::uint32_t flag_root = 1u << 3;

// The same constants as SHA-256's initial state; in plain hashing mode they
// are also the key.
constexpr Words iv = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                      0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

constexpr std::array<std::size_t, 16> message_permutation = {2, 6,  3,  10, 7, 0,  4,  13,
                                                             1, 11, 12, 5,  9, 14, 15, 8};

// Works two message words into one column or diagonal of the state, seen as a 4 by 4 matrix. Each
// step uses the result of the one before, and the additions rely on wrapping modulo 2^32.
inline void mix(std::array<std::uint32_t, 16>& s, std::size_t a, std::size_t b, std::size_t c,
                std::size_t d, std::uint32_t x, std::uint32_t y) {
  s[a] = s[a] + s[b] + x;
  s[d] = std::rotr(s[d] ^ s[a], 16);
  s[c] = s[c] + s[d];
  s[b] = std::rotr(s[b] ^ s[c], 12);
  s[a] = s[a] + s[b] + y;
  s[d] = std::rotr(s[d] ^ s[a], 8);
  s[c] = s[c] + s[d];
  s[b] = std::rotr(s[b] ^ s[c], 7);
}

inline void round(std::array<std::uint32_t, 16>& s, const Block& m) {
  // Columns, then diagonals.
  mix(s, 0, 4, 8, 12, m[0], m[1]);
  mix(s, 1, 5, 9, 13, m[2], m[3]);
  mix(s, 2, 6, 10, 14, m[4], m[5]);
  mix(s, 3, 7, 11, 15, m[6], m[7]);
  mix(s, 0, 5, 10, 15, m[8], m[9]);
  mix(s, 1, 6, 11, 12, m[10], m[11]);
  mix(s, 2, 7, 8, 13, m[12], m[13]);
  mix(s, 3, 4, 9, 14, m[14], m[15]);
}

// Runs seven rounds over a state made of the chaining value, half the IV, the split counter, the
// block length and the flags. Inner nodes use only the first eight words of the result; root
// output uses all sixteen.
std::array<std::uint32_t, 16> compress(const Words& cv, const Block& block, std::uint64_t counter,
                                       std::uint32_t block_len, std::uint32_t flags) {
  std::array<std::uint32_t, 16> s = {
      cv[0], cv[1], cv[2], cv[3], cv[4], cv[5], cv[6], cv[7],
      iv[0], iv[1], iv[2], iv[3],
      static_cast<std::uint32_t>(counter), static_cast<std::uint32_t>(counter >> 32),
      block_len, flags};
  Block m = block;
  for (int r = 0; r < 7; ++r) {
    round(s, m);
    if (r == 6) break;
    Block permuted;
    // Word i of the next round comes from position message_permutation[i], so the second round
    // starts with what was m[2]. This needs a separate array, since writing into m would overwrite
    // words still to be read.
    for (std::size_t i = 0; i < 16; ++i) permuted[i] = m[message_permutation[i]];
    m = permuted;
  }
  for (std::size_t i = 0; i < 8; ++i) {
    // This has to precede the next line, because it needs the upper word before the chaining value
    // is mixed into it.
    s[i] ^= s[i + 8];
    s[i + 8] ^= cv[i];
  }
  return s;
}

// Assembles the word from single bytes, so the result depends neither on the host's byte order nor
// on the alignment of p.
inline std::uint32_t load_le(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

inline void store_le(std::uint8_t* p, std::uint32_t w) {
  p[0] = static_cast<std::uint8_t>(w);
  p[1] = static_cast<std::uint8_t>(w >> 8);
  p[2] = static_cast<std::uint8_t>(w >> 16);
  p[3] = static_cast<std::uint8_t>(w >> 24);
}

Block load_block(const std::array<std::uint8_t, block_size>& bytes) {
  Block m;
  for (std::size_t i = 0; i < 16; ++i) m[i] = load_le(bytes.data() + 4 * i);
  return m;
}

Words first_half(const std::array<std::uint32_t, 16>& s) {
  Words w;
  std::copy_n(s.begin(), 8, w.begin());
  return w;
}

// A node whose compression is not yet done: either it feeds its parent
// (chaining value) or it is the root and yields the output stream.
struct Output {
  Words input_cv;
  Block block;
  // The chunk's index for a chunk, 0 for a parent. root_bytes() puts the number of the output
  // block in its place.
  std::uint64_t counter;
  std::uint32_t block_len;
  std::uint32_t flags;

  Words chaining_value() const {
    return first_half(compress(input_cv, block, counter, block_len, flags));
  }

  // Compresses the same node once per 64 bytes of output, changing only the counter, so a longer
  // output begins with the shorter one. For 100 bytes it runs with counters 0 and 1 and takes 36
  // bytes from the second block.
  void root_bytes(std::span<std::uint8_t> out) const {
    std::uint64_t output_block = 0;
    std::size_t written = 0;
    while (written < out.size()) {
      auto words = compress(input_cv, block, output_block++, block_len, flags | flag_root);
      std::array<std::uint8_t, block_size> bytes;
      for (std::size_t i = 0; i < 16; ++i) store_le(bytes.data() + 4 * i, words[i]);
      std::size_t take = std::min(block_size, out.size() - written);
      std::memcpy(out.data() + written, bytes.data(), take);
      written += take;
    }
  }
};

Output parent_output(const Words& left, const Words& right) {
  Block block;
  std::copy(left.begin(), left.end(), block.begin());
  std::copy(right.begin(), right.end(), block.begin() + 8);
  // Two 32-byte chaining values always fill the block, hence the constant length of 64.
  return Output{iv, block, 0, block_size, flag_parent};
}

}  // namespace

Blake3Hasher::Blake3Hasher() { chunk_.cv = iv; }

namespace {

// A template because Chunk is a private type of Blake3Hasher, which a free function cannot name
// but can deduce.
template <typename Chunk>
std::uint32_t chunk_start_flag(const Chunk& c) {
  return c.blocks_compressed == 0 ? flag_chunk_start : 0;
}

template <typename Chunk>
Output chunk_output(const Chunk& c) {
  auto block = c.block;
  // update() resets only the length, so bytes of the previous block may still lie behind the
  // current ones. They are zeroed in a copy, which leaves the hasher able to take more input.
  std::fill(block.begin() + static_cast<std::ptrdiff_t>(c.block_len), block.end(), 0);
  return Output{c.cv, load_block(block), c.counter, static_cast<std::uint32_t>(c.block_len),
                chunk_start_flag(c) | flag_chunk_end};
}

}  // namespace

// total_chunks counts the chunk being pushed and must not be 0, or the loop would not end. At
// chunk 4 (binary 100) it merges twice, first with chunk 3, then with the pair 1-2, leaving one
// entry. The stack thus holds one entry per set bit of the count.
void Blake3Hasher::push_chunk_cv(Words cv, std::uint64_t total_chunks) {
  // Each trailing zero bit of the chunk count marks a subtree completed by
  // this chunk: merge it with its left sibling waiting on the stack.
  while ((total_chunks & 1) == 0) {
    cv = parent_output(stack_[--stack_len_], cv).chaining_value();
    total_chunks >>= 1;
  }
  stack_[stack_len_++] = cv;
}

Blake3Hasher& Blake3Hasher::update(ByteView input) {
  while (!input.empty()) {
    // A full chunk is closed only when more input arrives, because the last
    // chunk of the input must be finalised differently when it is the root.
    if (chunk_.length() == chunk_size) {
      Words cv = chunk_output(chunk_).chaining_value();
      // The counter is zero-based, so adding one gives the number of closed chunks, which is also
      // the index of the next chunk.
      std::uint64_t total = chunk_.counter + 1;
      push_chunk_cv(cv, total);
      chunk_ = Chunk{};
      chunk_.cv = iv;
      chunk_.counter = total;
    }
    std::size_t take = std::min(chunk_size - chunk_.length(), input.size());
    auto piece = input.first(take);
    input = input.subspan(take);
    while (!piece.empty()) {
      // Likewise a full block is compressed only when more bytes follow it.
      if (chunk_.block_len == block_size) {
        // No end flag is needed: a piece never reaches past its chunk, so the sixteenth block
        // stays buffered for chunk_output(). The start flag depends on blocks_compressed, which
        // may therefore be raised only afterwards.
        chunk_.cv = first_half(compress(chunk_.cv, load_block(chunk_.block), chunk_.counter,
                                        block_size, chunk_start_flag(chunk_)));
        ++chunk_.blocks_compressed;
        chunk_.block_len = 0;
      }
      std::size_t n = std::min(block_size - chunk_.block_len, piece.size());
      std::memcpy(chunk_.block.data() + chunk_.block_len, piece.data(), n);
      chunk_.block_len += n;
      piece = piece.subspan(n);
    }
  }
  return *this;
}

void Blake3Hasher::finalize(std::span<std::uint8_t> out) const {
  Output node = chunk_output(chunk_);
  // Goes from the top of the stack, the smallest and rightmost subtree, down to the largest. With
  // three chunks, the third is joined to the entry for the first two. With an empty stack the
  // chunk itself is the root, as it is for empty input.
  for (std::size_t i = stack_len_; i > 0; --i) {
    node = parent_output(stack_[i - 1], node.chaining_value());
  }
  node.root_bytes(out);
}

Blake3Digest Blake3Hasher::finalize() const {
  Blake3Digest digest;
  finalize(std::span<std::uint8_t>(digest));
  return digest;
}

Bytes Blake3Hasher::finalize(std::size_t length) const {
  Bytes out(length);
  finalize(std::span<std::uint8_t>(out));
  return out;
}

Blake3Digest blake3(ByteView input) { return Blake3Hasher{}.update(input).finalize(); }

Bytes blake3(ByteView input, std::size_t length) {
  return Blake3Hasher{}.update(input).finalize(length);
}

}  // namespace olv::crypto
