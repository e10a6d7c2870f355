/*
 * Holds MD5, SHA-1 and RC4 to known results, and checks that skipping RC4 key stream gives the
 * same position as using it up.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/crypto/hex.h"
#include "platform/crypto/legacy.h"

using namespace olv::crypto;

TEST(LegacyDigests, KnownDigests) {
  EXPECT_EQ(to_hex(md5(std::string_view(""))), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(to_hex(md5(std::string_view("abc"))), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(to_hex(sha1(std::string_view(""))), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(to_hex(sha1(std::string_view("abc"))), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(Rc4, KnownKeyStreamsAndSkipping) {
  struct Case {
    std::string_view key, plain, sealed;
  };
  for (auto [key, plain, sealed] : {Case{"Key", "Plaintext", "bbf316e8d940af0ad3"}, Case{"Wiki", "pedia", "1021bf0420"},
                                    Case{"Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333"}}) {
    // apply() works in place, so the plain text is first copied into a buffer that can be written.
    Bytes data(plain.begin(), plain.end());
    Rc4(as_bytes(key)).apply(data.data(), data.size());
    EXPECT_EQ(to_hex(data), sealed) << key;
  }
  // Skipping key stream is applying it to bytes that are thrown away.
  Bytes whole(std::string_view("Attack at dawn").size(), 0), tail(5, 0);
  // RC4 combines data with its key stream by XOR, so applying it to zero bytes leaves the key
  // stream itself in `whole`.
  Rc4(as_bytes(std::string_view("Secret"))).apply(whole.data(), whole.size());
  Rc4 skipped(as_bytes(std::string_view("Secret")));
  // The text has 14 bytes; skipping 9 leaves 5, the size of `tail`, to compare with the end of
  // `whole`.
  skipped.skip(9);
  skipped.apply(tail.data(), tail.size());
  EXPECT_EQ(to_hex(tail), to_hex(Bytes(whole.begin() + 9, whole.end())));
}
