/*
 * Pins the Base64 encoder to the standard alphabet with padding, and the decoder to accepting only
 * that canonical form. Refusals are compared by their exact message, so rewording an error in the
 * decoder breaks these tests.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/crypto/base64.h"

using namespace olv::crypto;

namespace {

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The plain texts grow from 0 to 6 bytes, so every remainder modulo 3, and with it each padding
// length, is met twice or more.
TEST(Base64, Rfc4648Vectors) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(base64_encode(as_bytes(plain)), encoded);
    auto decoded = base64_decode(encoded);
    ASSERT_TRUE(decoded) << encoded;
    EXPECT_EQ(text_of(*decoded), plain);
  }
}

TEST(Base64, EveryByteRoundTripsWithBothExtraSymbols) {
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  const std::string encoded = base64_encode(all);
  EXPECT_NE(encoded.find('+'), std::string::npos);
  EXPECT_NE(encoded.find('/'), std::string::npos);
  EXPECT_EQ(base64_decode(encoded).value(), all);
}

// Symbols are reported as decimal character codes and offsets count from 0. In "Zh==" the h stands
// for 33, binary 100001; one byte needs only its top two bits, so the low four must be zero, and
// the canonical spelling is "Zg==".
TEST(Base64, StrictDecodingRefusesWhatIsNotCanonical) {
  const std::pair<const char*, const char*> cases[] = {
      {"Zm9v\nYmFy", "Invalid symbol 10, offset 4."},
      {"Zm9v YmFy", "Invalid symbol 32, offset 4."},
      {"Zm9v-_==", "Invalid symbol 45, offset 4."},
      {"Zg", "Invalid padding"},        // padding missing
      {"Zm8", "Invalid padding"},
      {"Zg=", "Invalid padding"},
      {"Zm9v=", "Invalid padding"},     // padding after a whole group
      {"Zg==Zg==", "Invalid padding"},  // padding inside
      {"Z===", "Invalid padding"},
      {"Z", "Invalid input length."},
      {"Zm9vY", "Invalid input length."},
      {"Zh==", "Invalid last symbol 104, offset 1."},  // unused bits set
      {"Zm9=", "Invalid last symbol 57, offset 2."},
  };
  for (const auto& [input, message] : cases) {
    auto decoded = base64_decode(input);
    ASSERT_FALSE(decoded) << input;
    EXPECT_EQ(decoded.error(), message) << input;
  }
}

}  // namespace
