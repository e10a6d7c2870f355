/*
 * Tests BLAKE3 in three ways: against fixed digests, against itself when the input arrives in
 * pieces, and against the b3sum program on files of random bytes. The comparison with b3sum starts
 * it as a child process, so the program must be installed where the test runs. The random
 * generators have fixed seeds, which makes a failure repeatable.
 */
#include "platform/crypto/blake3.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/crypto/hex.h"
#include "tools/testing/process.h"
#include "tools/testing/temp_dir.h"

namespace fs = std::filesystem;
using olv::crypto::Blake3Hasher;
using olv::crypto::Bytes;
using olv::crypto::to_hex;

namespace {

// The input pattern of the fixed vectors: byte i is i mod 251.
Bytes pattern(std::size_t n) {
  // 251 is prime, so the pattern does not line up with 64-byte blocks or 1024-byte chunks. Chunks
  // that are swapped or hashed twice therefore change the digest.
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i % 251);
  return b;
}

// One expectation: the digest, in lowercase hex, of pattern(length).
struct Vector {
  std::size_t length;
  const char* hex;
};

// Computed once with b3sum; lengths sit on block and chunk edges and on
// trees of one to a hundred chunks.
const Vector fixed_vectors[] = {
    {0, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
    {1, "2d3adedff11b61f14c886e35afa036736dcd87a74d27b5c1510225d0f592e213"},
    {63, "e9bc37a594daad83be9470df7f7b3798297c3d834ce80ba85d6e207627b7db7b"},
    {64, "4eed7141ea4a5cd4b788606bd23f46e212af9cacebacdc7d1f4c6dc7f2511b98"},
    {65, "de1e5fa0be70df6d2be8fffd0e99ceaa8eb6e8c93a63f2d8d1c30ecb6b263dee"},
    {1023, "10108970eeda3eb932baac1428c7a2163b0e924c9a9e25b35bba72b28f70bd11"},
    {1024, "42214739f095a406f3fc83deb889744ac00df831c10daa55189b5d121c855af7"},
    {1025, "d00278ae47eb27b34faecf67b4fe263f82d5412916c1ffd97c8cb7fb814b8444"},
    {2048, "e776b6028c7cd22a4d0ba182a8bf62205d2ef576467e838ed6f2529b85fba24a"},
    {2049, "5f4d72f40d7a5f82b15ca2b2e44b1de3c2ef86c426c95c1af0b6879522563030"},
    {3072, "b98cb0ff3623be03326b373de6b9095218513e64f1ee2edd2525c7ad1e5cffd2"},
    {3073, "7124b49501012f81cc7f11ca069ec9226cecb8a2c850cfe644e327d22d3e1cd3"},
    {4096, "015094013f57a5277b59d8475c0501042c0b642e531b0a1c8f58d2163229e969"},
    {31744, "62b6960e1a44bcc1eb1a611a8d6235b6b4b78f32e7abc4fb4c6cdcce94895c47"},
    {102400, "bc3e3d41a1146b069abffad3c0d44860cf664390afce4d9661f7902e7943e085"},
};

TEST(Blake3, FixedVectors) {
  for (const auto& v : fixed_vectors) {
    SCOPED_TRACE(v.length);
    EXPECT_EQ(to_hex(olv::crypto::blake3(pattern(v.length))), v.hex);
  }
}

// Asking for more output must only append to the shorter result: the first 32 bytes here equal the
// fixed vector for length 1025. Requests below 32 bytes, down to none at all, cut the same stream
// short.
TEST(Blake3, ExtendedOutputContinuesTheDigest) {
  // 131 bytes: two full output blocks and a partial third.
  EXPECT_EQ(to_hex(olv::crypto::blake3(pattern(1025), 131)),
            "d00278ae47eb27b34faecf67b4fe263f82d5412916c1ffd97c8cb7fb814b8444f4c4a22b4b399155358a99"
            "4e52bf255de60035742ec71bd08ac275a1b51cc6bfe332b0ef84b409108cda080e6269ed4b3e2c3f7d722a"
            "a4cdc98d16deb554e5627be8f955c98e1d5f9565a9194cad0c4285f93700062d9595adb992ae68ff1280"
            "0ab67a");
  EXPECT_EQ(to_hex(olv::crypto::blake3(pattern(0), 0)), "");
  EXPECT_EQ(to_hex(olv::crypto::blake3(pattern(0), 5)), "af1349b9f5");
}

TEST(Blake3, IncrementalMatchesOneShotForAnySplit) {
  std::mt19937 rng(7);
  for (std::size_t n : {0u, 64u, 1024u, 1025u, 5000u, 70000u}) {
    Bytes data = pattern(n);
    auto expected = olv::crypto::blake3(data);
    Blake3Hasher hasher;
    std::size_t at = 0;
    while (at < n) {
      // Pieces run from 0 to 1499 bytes, so some updates are empty and others cross a 1024-byte
      // chunk edge. An empty piece leaves `at` unchanged and the loop simply draws again.
      std::size_t take = std::min<std::size_t>(n - at, rng() % 1500);
      hasher.update(olv::crypto::ByteView(data).subspan(at, take));
      at += take;
    }
    EXPECT_EQ(hasher.finalize(), expected) << n;
    // Finalising leaves the state usable: hashing may continue afterwards.
    hasher.update(std::string_view("x"));
    // The reference data must grow by the same byte the hasher was just given. For n = 1024 this
    // byte is the first of a second chunk, added after a digest was already taken.
    data.push_back('x');
    EXPECT_EQ(hasher.finalize(), olv::crypto::blake3(data)) << n;
  }
}

// Returns the program's output, or a description of the failure in its place. Callers need no
// separate error check, because such text cannot match an expected digest.
std::string b3sum(const std::vector<std::string>& args) {
  olv::test::ProcessOptions options{.argv = {"b3sum"}};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  auto r = olv::test::run_command(options);
  if (!r) return r.error();
  return r->exit_code == 0 ? r->output : "b3sum failed: " + r->output;
}

TEST(Blake3, AgreesWithB3sumOnRandomInputs) {
  auto temp = olv::test::TempDir::create(OLV_TEST_TMP, "blake3");
  ASSERT_TRUE(temp.has_value()) << temp.error();
  const fs::path& dir = temp->path();

  std::vector<std::size_t> lengths = {0,    1,    2,    63,   64,   65,   127,  128,  129,
                                      1023, 1024, 1025, 2047, 2048, 2049, 3071, 3072, 3073,
                                      4095, 4096, 4097, 8192, 8193, 16384, 32768, 65536, 102400};
  // The fixed seed gives the same lengths and contents on every run. The list starts with 27
  // chosen edge lengths, and random ones fill it up to 200.
  std::mt19937_64 rng(20240611);
  while (lengths.size() < 200) {
    // Half small (block-level paths), half up to ~100 KB (deeper trees).
    lengths.push_back(lengths.size() % 2 ? rng() % 4200 : rng() % 102400);
  }

  std::map<std::string, Bytes> inputs;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    Bytes data(lengths[i]);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    std::string name = (dir / ("in" + std::to_string(i))).string();
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // b3sum reads the file. The data may be moved into the map only after that.
    std::ofstream(name, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    inputs[name] = std::move(data);
    names.push_back(name);
  }

  // All files go to a single run, which saves starting 200 processes.
  std::string out = b3sum(names);
  std::istringstream lines(out);
  std::string hash, name;
  std::size_t checked = 0;
  // Each line holds a hash and a file name. Reading with >> splits at white space, so the
  // temporary directory's path must not contain any.
  while (lines >> hash >> name) {
    // This also catches a failed run: "b3sum failed: ..." is read as the hash "b3sum" and the name
    // "failed:", which is no input, and the whole output is printed.
    ASSERT_TRUE(inputs.contains(name)) << out;
    EXPECT_EQ(to_hex(olv::crypto::blake3(inputs[name])), hash)
        << name << " of " << inputs[name].size() << " bytes";
    ++checked;
  }
  // Without this count, empty or shortened output would pass, since the loop would just end early.
  EXPECT_EQ(checked, inputs.size()) << out;

  // Extended output of a few of them.
  for (const char* file : {"in3", "in11", "in26"}) {
    // The names index the chosen lengths at the head of the list: in3 has 63 bytes, in11 has 1025
    // and in26 has 102400, so they cover a partial block, two chunks and a deep tree.
    std::string pick = (dir / file).string();
    std::string xof = b3sum({"--no-names", "--length", "200", pick});
    // b3sum ends its line with a newline, which the hex text lacks. The 200 bytes make three full
    // 64-byte output blocks and 8 bytes of a fourth.
    EXPECT_EQ(to_hex(olv::crypto::blake3(inputs[pick], 200)) + "\n", xof) << pick;
  }
}

}  // namespace
