#include <gtest/gtest.h>

#include "platform/http/body_limit.h"

namespace olv::http {
namespace {

TEST(PeerErrorText, KeepsShortTextsAndCutsLongOnesAtACharacter) {
  const std::string fits(kMaxPeerErrorText, 'a');
  EXPECT_EQ(peer_error_text(""), "");
  EXPECT_EQ(peer_error_text(fits), fits);
  EXPECT_EQ(peer_error_text(fits + "b"), fits + " (cut at 4 KiB)");
  // "é" is two bytes; the bound falls between the two bytes of the last one
  // that would fit, which is left out whole.
  std::string accents = "a";
  while (accents.size() < 3 * kMaxPeerErrorText) accents += "\xC3\xA9";
  const std::string cut = peer_error_text(accents);
  EXPECT_EQ(cut, accents.substr(0, kMaxPeerErrorText - 1) + " (cut at 4 KiB)");
  // A 200 KB page gives its first 4 KiB.
  EXPECT_EQ(peer_error_text("<html>" + std::string(200'000, 'x')).size(), kMaxPeerErrorText + 15);
}

}  // namespace
}  // namespace olv::http
