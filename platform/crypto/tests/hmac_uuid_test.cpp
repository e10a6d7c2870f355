/*
 * Checks hmac_sha256 against known codes, and uuid_v4 for its text form and for repeats over a
 * thousand calls.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "platform/crypto/hex.h"
#include "platform/crypto/hmac.h"
#include "platform/crypto/uuid.h"

using namespace olv::crypto;

// Published HMAC-SHA256 vectors: a short key, a text key, and a key longer than one block (hashed first).
TEST(HmacSha256, KnownVectors) {
  struct Case {
    std::string key, data, mac;
  };
  const Case cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  // A failure prints the data, which tells the cases apart.
  for (const auto& c : cases) EXPECT_EQ(to_hex(hmac_sha256(c.key, c.data)), c.mac) << c.data;
}

TEST(UuidV4, FormVersionVariantAndNoRepeats) {
  // The third group must start with the version digit 4. The fourth starts with 8, 9, a or b,
  // because the variant fixes its top two bits to binary 10 and leaves the other two random.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const auto id = uuid_v4();
    ASSERT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  // A set drops duplicates, so a single repeated id would leave fewer than 1000 entries.
  EXPECT_EQ(seen.size(), 1000u);
}
