// The sealed bundle: its plaintext form, the sealing, and the key file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <thread>

#include "platform/crypto/random.h"
#include "src/secrets_manager/bundle_key.h"
#include "src/secrets_manager/secrets.h"
#include "tools/testing/temp_dir.h"

namespace olv::secrets_manager {
namespace {

using crypto::Bytes;

// Consecutive byte values from the seed, wrapping at 256: seed 1 gives 1, 2, 3 and seed 2 gives 2,
// 3, 4, so different seeds give different keys.
crypto::AeadKey key_of(std::uint8_t seed) {
  crypto::AeadKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed + i);
  return key;
}

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Joins the pieces in order, which lets the expected layouts below be written field by field.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(SecretsPlaintext, LayoutIsCountThenUrlUserPasswordWithLeb128Lengths) {
  // An empty bundle is still one byte, the count 0.
  EXPECT_EQ(encode_plaintext(Secrets{}), Bytes{0x00});

  Secrets one;
  // 300 is chosen to need a two-byte length: 300 = 2 * 128 + 44, so the low seven bits with the
  // continuation bit give 0xAC, and 0x02 follows.
  one.dashboard_logins["http://a.example/"] = {"ann", std::string(300, 'p')};
  const Bytes expected = cat({Bytes{0x01, 17}, bytes("http://a.example/"), Bytes{3}, bytes("ann"), Bytes{0xAC, 0x02},
                              Bytes(300, 'p')});
  EXPECT_EQ(encode_plaintext(one), expected);
  auto back = decode_plaintext(expected);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, one);
}

TEST(SecretsPlaintext, DecoderRules) {
  // Both entries have the same 18-byte URL but different logins, so the result shows which of the
  // two was kept.
  const Bytes entry_a = cat({Bytes{18}, bytes("http://a.example/x"), Bytes{1}, bytes("u"), Bytes{1}, bytes("1")});
  const Bytes entry_a2 = cat({Bytes{18}, bytes("http://a.example/x"), Bytes{1}, bytes("v"), Bytes{1}, bytes("2")});

  // Trailing bytes are ignored; a repeated URL keeps the later login.
  auto trailing = decode_plaintext(cat({Bytes{1}, entry_a, Bytes{0xFF, 0xFF}}));
  ASSERT_TRUE(trailing) << trailing.error();
  EXPECT_EQ(trailing->dashboard_logins.at("http://a.example/x"), (DashboardLogin{"u", "1"}));
  auto twice = decode_plaintext(cat({Bytes{2}, entry_a, entry_a2}));
  ASSERT_TRUE(twice) << twice.error();
  ASSERT_EQ(twice->dashboard_logins.size(), 1u);
  EXPECT_EQ(twice->dashboard_logins.at("http://a.example/x"), (DashboardLogin{"v", "2"}));
  // The URL is stored in its serialised form.
  auto normalised = decode_plaintext(cat({Bytes{1, 21}, bytes("HTTP://Example.COM:80"), Bytes{0, 0}}));
  ASSERT_TRUE(normalised) << normalised.error();
  // Scheme and host are lowercased, port 80 is dropped as the default and "/" is added, so old
  // spellings are found under the key used for lookups.
  EXPECT_TRUE(normalised->dashboard_logins.contains("http://example.com/"));

  // The huge count is a valid 64-bit number and fails only because no entries follow. Nine varint
  // bytes carry 63 bits, so a tenth may add just one more: 1 is allowed, 2 overflows. 0xC3 opens a
  // two-byte UTF-8 character that never ends.
  const struct {
    const char* what;
    Bytes input;
  } failures[] = {
      {"empty input", {}},
      {"count without entries", {3}},
      {"length past the end", cat({Bytes{1, 50}, bytes("http://a")})},
      // A huge stored count or length never reserves memory up front.
      {"huge count", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
      {"huge length", cat({Bytes{1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}})},
      {"eleven varint bytes", {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}},
      {"tenth byte above 1", {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02}},
      {"URL that does not parse", cat({Bytes{1, 3}, bytes("a b"), Bytes{0, 0}})},
      {"user name not UTF-8", cat({Bytes{1, 9}, bytes("http://a/"), Bytes{1, 0xC3}, Bytes{0}})},
      {"password missing", cat({Bytes{1, 9}, bytes("http://a/"), Bytes{1}, bytes("u")})},
  };
  for (const auto& f : failures) EXPECT_FALSE(decode_plaintext(f.input)) << f.what;
}

TEST(SecretsSealing, NonceCiphertextTagUnderTheKey) {
  Secrets secrets;
  secrets.dashboard_logins["local-dashboard://default"] = {"local", "pw"};
  const auto key = key_of(1);
  auto first = wrap(secrets, key);
  auto second = wrap(secrets, key);
  ASSERT_TRUE(first && second);
  // The cipher does not pad, so the sealed size follows from the plaintext: 12 bytes of nonce, n
  // of ciphertext, 16 of tag.
  const std::size_t n = encode_plaintext(secrets).size();
  EXPECT_EQ(first->size(), 12 + n + 16);
  EXPECT_NE(*first, *second);  // a fresh nonce each time
  // The alias comes back unchanged, so decoding does not rewrite it as it does web addresses.
  EXPECT_EQ(unwrap(*first, key), secrets);
  EXPECT_EQ(unwrap(*second, key), secrets);
  // 12 + 1 + 16: the one byte in the middle is the zero count.
  EXPECT_EQ(wrap(Secrets{}, key)->size(), 29u);

  EXPECT_EQ(unwrap(Bytes(11, 0), key).error(), "ciphertext too short");
  // 27 bytes get past the nonce check but are one short of a full tag, so the error comes from
  // decryption instead.
  EXPECT_EQ(unwrap(Bytes(12 + 15, 0), key).error().rfind("decryption error: ", 0), 0u);
  EXPECT_EQ(unwrap(*first, key_of(2)).error().rfind("decryption error: ", 0), 0u);
  // The first byte of the nonce, the first of the ciphertext and the last of the tag: a single
  // changed bit in any of them must be refused.
  for (std::size_t i : {std::size_t{0}, std::size_t{12}, first->size() - 1}) {
    Bytes damaged = *first;
    damaged[i] ^= 0x01;
    EXPECT_EQ(unwrap(damaged, key).error().rfind("decryption error: ", 0), 0u) << i;
  }
}

TEST(SecretsBundleKey, DrawnOnceKeptUserOnlyAndStable) {
  auto dir = test::TempDir::create(OLV_TEST_TMP, "bundle-key");
  ASSERT_TRUE(dir);
  // The `data` folder does not exist yet, so the first load has to create it too.
  const auto file = *dir / "data" / "secrets.key";
  // Several first uses at once agree on one key.
  std::vector<std::future<std::expected<crypto::AeadKey, std::string>>> racers;
  for (int i = 0; i < 6; ++i) {
    racers.push_back(std::async(std::launch::async, [&] { return load_or_create_bundle_key(file); }));
  }
  std::optional<crypto::AeadKey> first;
  for (auto& r : racers) {
    auto key = r.get();
    ASSERT_TRUE(key) << key.error();
    // Whichever key is collected first becomes the reference; a racer that returned its own draw
    // instead of the stored key would differ from it.
    if (!first) first = *key;
    EXPECT_EQ(*key, *first);
  }
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::filesystem::file_size(file), 32u);
  EXPECT_EQ(load_or_create_bundle_key(file).value(), *first);
  // The key file is the only entry, so the racers left no temporary or lock files beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);

  // A key others may read is narrowed; a key of the wrong size is never
  // replaced behind the user's back.
  ::chmod(file.c_str(), 0644);
  EXPECT_EQ(load_or_create_bundle_key(file).value(), *first);
  // `st` still holds the earlier result, so the file is examined again after the load.
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The stream is a temporary that closes at the end of this statement, so the extra byte is in
  // the file before the next load.
  std::ofstream(file, std::ios::binary | std::ios::app) << 'x';
  auto wrong = load_or_create_bundle_key(file);
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().find("is not 32 bytes long"), std::string::npos);
  // Still 33 bytes: the refused file was neither cut back nor rewritten.
  EXPECT_EQ(std::filesystem::file_size(file), 33u);
}

}  // namespace
}  // namespace olv::secrets_manager
