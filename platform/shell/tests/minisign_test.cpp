/*
 * Checks signature verification against the real minisign tool instead of stored samples. For each
 * test the fixture makes a fresh directory, two key pairs and a package, then signs on request;
 * the tests hand the resulting files to the verifier, intact or altered. The last test covers the
 * updater's form, in which key and signature files are each wrapped in base64. Without the tool
 * the tests are skipped.
 */
#include <gtest/gtest.h>

#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/shell/tests/helpers.h"
#include "platform/shell/updater/minisign.h"

namespace fs = std::filesystem;

namespace {

using olv::shell::testing::base64;
using olv::shell::testing::read_file;

// Views the string without copying it. A temporary such as package_ + "x" works because it lives
// until the end of the full expression containing the call.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Keys and signatures made by the minisign tool at test time.
class Minisign : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v minisign >/dev/null 2>&1") != 0) GTEST_SKIP() << "minisign not installed";
    ASSERT_EQ(sodium_init() >= 0, true);
    dir_ = fs::path(OLV_TEST_TMP) / "shell-minisign" /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Clears what an earlier run left behind.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    make_key("a");
    make_key("b");
    package_ = "update package \x01\x02\x03 " + std::string(100000, 'p');
    std::ofstream(dir_ / "pkg", std::ios::binary) << package_;
  }

  void make_key(const std::string& name) {
    // -W makes a key without a password, so the tool does not stop to ask for one.
    std::string cmd = "minisign -G -W -f -p " + (dir_ / (name + ".pub")).string() + " -s " +
                      (dir_ / (name + ".key")).string() + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  // Signs pkg with key `name`; legacy = the plain Ed25519 form.
  std::string sign(const std::string& name, bool legacy, const std::string& trusted = "made in a test") {
    fs::path sig = dir_ / "pkg.minisig";
    // Removing the old signature first means a failed signing cannot pass off the previous one as
    // new.
    fs::remove(sig);
    std::string cmd = "minisign -S " + std::string(legacy ? "-l " : "") + "-s " + (dir_ / (name + ".key")).string() +
                      " -t '" + trusted + "' -m " + (dir_ / "pkg").string() + " -x " + sig.string() +
                      " >/dev/null 2>&1 </dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return read_file(sig);
  }

  olv::shell::MinisignPublicKey key(const std::string& name) {
    auto k = olv::shell::parse_minisign_public_key(read_file(dir_ / (name + ".pub")));
    EXPECT_TRUE(k) << (k ? "" : k.error());
    // On a parse failure the test goes on with an empty key, after the failure has been recorded.
    return k.value_or(olv::shell::MinisignPublicKey{});
  }

  fs::path dir_;
  std::string package_;
};

}  // namespace

TEST_F(Minisign, AcceptsPrehashedAndLegacySignatures) {
  for (bool legacy : {false, true}) {
    std::string sig = sign("a", legacy);
    // The second line starts with the encoded algorithm bytes: "Ed" becomes "RW" for the legacy
    // form and "ED" becomes "RU" for the prehashed one. Matching the position of the first line
    // break ties the marker to that line.
    EXPECT_EQ(sig.find(legacy ? "\nRW" : "\nRU"), sig.find('\n')) << "unexpected algorithm marker";
    auto r = olv::shell::minisign_verify(key("a"), sig, bytes(package_));
    EXPECT_TRUE(r) << (r ? "" : r.error()) << " legacy=" << legacy;
  }
}

TEST_F(Minisign, RefusesTamperingAndOtherKeys) {
  for (bool legacy : {false, true}) {
    const std::string sig = sign("a", legacy);
    std::string changed = package_;
    // Flips a single bit in the middle, leaving the length as it was.
    changed[changed.size() / 2] ^= 1;
    EXPECT_FALSE(olv::shell::minisign_verify(key("a"), sig, bytes(changed)));
    EXPECT_FALSE(olv::shell::minisign_verify(key("a"), sig, bytes(package_ + "x")));
    EXPECT_FALSE(olv::shell::minisign_verify(key("b"), sig, bytes(package_)));

    // A key with the same id but other key bytes still fails on the signature.
    auto forged = key("b");
    // With equal ids the verifier cannot reject on the id, so the signature check itself is
    // reached.
    forged.key_id = key("a").key_id;
    EXPECT_FALSE(olv::shell::minisign_verify(forged, sig, bytes(package_)));

    // The trusted comment is covered by the global signature.
    std::string comment_changed = sig;
    auto at = comment_changed.find("made in a test");
    ASSERT_NE(at, std::string::npos);
    comment_changed.replace(at, 4, "MADE");
    // The package signature is still valid here, so the exact text shows that the failure comes
    // from the comment check.
    EXPECT_EQ(olv::shell::minisign_verify(key("a"), comment_changed, bytes(package_)).error(),
              "trusted comment verification failed");

    // Empty, comment-only and half-length signature files must come back as failures.
    for (std::string broken : {std::string(), std::string("untrusted comment: x\n"), sig.substr(0, sig.size() / 2)})
      EXPECT_FALSE(olv::shell::minisign_verify(key("a"), broken, bytes(package_)));
  }
}

TEST_F(Minisign, UpdateFormIsBase64OfTheFiles) {
  const std::string pub = read_file(dir_ / "a.pub");
  const std::string pub64 = base64(pub);
  // A two-line public-key file. Its length varies: the tool writes the key id
  // in the comment line without leading zeros.
  EXPECT_EQ(std::count(pub.begin(), pub.end(), '\n'), 2);
  const std::string sig64 = base64(sign("a", false));
  EXPECT_TRUE(olv::shell::verify_update_signature(pub64, sig64, bytes(package_)));
  EXPECT_FALSE(olv::shell::verify_update_signature(base64(read_file(dir_ / "b.pub")), sig64, bytes(package_)));
  // Drops the first byte of the package.
  EXPECT_FALSE(olv::shell::verify_update_signature(pub64, sig64, bytes(package_.substr(1))));
  // Text that is not base64 is refused, whether in the signature or in the key.
  EXPECT_FALSE(olv::shell::verify_update_signature(pub64, "not base64!", bytes(package_)));
  EXPECT_FALSE(olv::shell::verify_update_signature("###", sig64, bytes(package_)));
  // The key line alone is a key too.
  auto key_line = pub.substr(pub.find('\n') + 1);
  EXPECT_TRUE(olv::shell::verify_update_signature(base64(key_line), sig64, bytes(package_)));
}
