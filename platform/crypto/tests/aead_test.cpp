/*
 * Checks aead_seal and aead_open against a published vector, then against altered, truncated and
 * wrongly keyed messages. The tests rely on one layout for a sealed message: the nonce, then
 * ciphertext as long as the text, then the tag.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/crypto/aead.h"
#include "platform/crypto/hex.h"

using namespace olv::crypto;

namespace {

template <std::size_t N>
std::array<std::uint8_t, N> array_from_hex(std::string_view hex) {
  // value() throws on text that is not hex, so a mistyped literal fails the test at once.
  Bytes b = from_hex(hex).value();
  std::array<std::uint8_t, N> out{};
  EXPECT_EQ(b.size(), N);
  std::copy(b.begin(), b.end(), out.begin());
  return out;
}

}  // namespace

// RFC 8439, section 2.8.2.
TEST(Aead, MatchesTheRfcVector) {
  auto key = array_from_hex<kAeadKeySize>("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  auto nonce = array_from_hex<kAeadNonceSize>("070000004041424344454647");
  Bytes aad = from_hex("50515253c0c1c2c3c4c5c6c7").value();
  std::string text =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be it.";
  Bytes sealed = aead_seal(key, nonce, as_bytes(text), aad);
  std::string hex = to_hex(sealed);
  // Each byte is two hex digits: the first 24 are the 12 nonce bytes, the next 32 the first 16
  // ciphertext bytes, the last 32 the tag.
  EXPECT_EQ(hex.substr(0, 24), "070000004041424344454647");
  EXPECT_EQ(hex.substr(24, 32), "d31a8d34648e60db7b86afbc53ef7ec2");
  EXPECT_EQ(hex.substr(hex.size() - 32), "1ae10b594f09e26a7e902ecbd0600691");
  auto opened = aead_open(key, sealed, aad);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(std::string(opened->begin(), opened->end()), text);
}

TEST(Aead, RefusesAlteredShortOrForeignMessages) {
  AeadKey key{};
  key[0] = 1;
  AeadKey other = key;
  other[31] = 7;
  Bytes sealed = aead_seal(key, as_bytes("secret"), as_bytes("ctx"));
  EXPECT_EQ(sealed.size(), kAeadNonceSize + 6 + kAeadTagSize);
  EXPECT_TRUE(aead_open(key, sealed, as_bytes("ctx")).has_value());
  EXPECT_FALSE(aead_open(key, sealed, as_bytes("other ctx")).has_value());
  EXPECT_FALSE(aead_open(other, sealed, as_bytes("ctx")).has_value());
  // One byte from each part is flipped: the nonce, the first ciphertext byte, and the last tag
  // byte.
  for (std::size_t i : {std::size_t{0}, kAeadNonceSize, sealed.size() - 1}) {
    Bytes bad = sealed;
    bad[i] ^= 0x01;
    EXPECT_FALSE(aead_open(key, bad, as_bytes("ctx")).has_value()) << "byte " << i;
  }
  // This is one byte less than an empty text seals to, so no valid message can be this short.
  EXPECT_FALSE(aead_open(key, ByteView(sealed).first(kAeadNonceSize + kAeadTagSize - 1), as_bytes("ctx")).has_value());
  // Two seals of one text differ (fresh nonces); an empty text still opens.
  EXPECT_NE(aead_seal(key, as_bytes("secret")), aead_seal(key, as_bytes("secret")));
  auto empty = aead_open(key, aead_seal(key, ByteView{}));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}
