/*
 * Covers SHA-256 in one call and in pieces, hex conversion with its exact error texts, and the
 * random byte source. The random checks are statistical: they look for repeats and missing values,
 * not for fixed output.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/crypto/hex.h"
#include "platform/crypto/random.h"
#include "platform/crypto/sha256.h"

using namespace olv::crypto;

// The longest text has 56 bytes. Padding adds at least one marker byte and an 8-byte length, 65 in
// all, which is one more than a 64-byte block holds.
TEST(Sha256, KnownDigests) {
  EXPECT_EQ(to_hex(sha256(std::string_view(""))),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(to_hex(sha256(std::string_view("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Two blocks: the padding spills into a second block.
  EXPECT_EQ(to_hex(sha256(std::string_view(
                "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Sha256, IncrementalEqualsOneShot) {
  std::string text(10000, '\0');
  // 31 is odd, so the values run through all 256 bytes before they repeat.
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 31);
  Sha256Hasher h;
  // The pieces are 1, 4999 and 5000 bytes long, so the later ones start in the middle of a block.
  // update() returns the hasher, which allows the chaining.
  h.update(std::string_view(text).substr(0, 1)).update(std::string_view(text).substr(1, 4999));
  h.update(std::string_view(text).substr(5000));
  EXPECT_EQ(h.finalize(), sha256(std::string_view(text)));
}

TEST(Hex, RoundTripAndErrors) {
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  std::string hex = to_hex(all);
  EXPECT_EQ(hex.substr(0, 8), "00010203");
  EXPECT_EQ(hex.substr(hex.size() - 4), "feff");
  EXPECT_EQ(from_hex(hex).value(), all);
  EXPECT_EQ(from_hex("DEADbeef").value(), (Bytes{0xde, 0xad, 0xbe, 0xef}));
  EXPECT_EQ(from_hex("").value(), Bytes{});

  struct Bad {
    const char* input;
    const char* error;
  };
  // The length is checked before the digits: " 00" has three characters and is reported as odd,
  // although its first is no digit either. "00 1" has an even length, so the blank at index 2 is
  // what gets reported.
  for (auto [input, error] : {Bad{"abc", "odd number of hex digits (3)"},
                              Bad{"0g", "invalid hex digit at index 1"},
                              Bad{" 00", "odd number of hex digits (3)"},
                              Bad{"00 1", "invalid hex digit at index 2"},
                              Bad{"+1", "invalid hex digit at index 0"}}) {
    auto r = from_hex(input);
    ASSERT_FALSE(r.has_value()) << input;
    EXPECT_EQ(r.error(), error) << input;
  }
}

TEST(Random, FillsRequestedLengthWithFreshBytes) {
  EXPECT_TRUE(random_bytes(0).empty());
  std::set<Bytes> seen;
  for (int i = 0; i < 50; ++i) {
    Bytes b = random_bytes(32);
    ASSERT_EQ(b.size(), 32u);
    seen.insert(b);
  }
  EXPECT_EQ(seen.size(), 50u);
  // Across a long buffer every byte value shows up: no stuck or zeroed tail.
  Bytes big = random_bytes(1 << 16);
  // Each value is expected about 256 times in 65536 bytes, so a missing one points to a broken
  // source rather than to chance.
  std::set<std::uint8_t> values(big.begin(), big.end());
  EXPECT_EQ(values.size(), 256u);
}
