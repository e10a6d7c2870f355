/*
 * Checks that version strings parse strictly, print back unchanged and order by precedence rather
 * than as text. A failed parse yields an empty result, so the ordering test dereferences only
 * strings known to be valid.
 */
#include <gtest/gtest.h>

#include "platform/shell/updater/semver.h"

using olv::shell::SemVer;

TEST(SemVer, ParsesAndRejects) {
  auto v = SemVer::parse("0.7.31");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 0u);
  EXPECT_EQ(v->minor, 7u);
  EXPECT_EQ(v->patch, 31u);
  EXPECT_TRUE(v->pre.empty());
  EXPECT_TRUE(v->build.empty());
  EXPECT_EQ(SemVer::parse("1.2.3-rc.1+build.5")->to_string(), "1.2.3-rc.1+build.5");
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "v1.2.3", "1.2.3-", "1.2.3-01",
                          "1.2.3+", "1.2.3-a..b", "1.2.x", " 1.2.3", "1.2.3 "})
    EXPECT_FALSE(SemVer::parse(bad)) << bad;
}

TEST(SemVer, OrdersByPrecedence) {
  const auto current = *SemVer::parse("0.7.31");
  for (const char* newer : {"0.7.32", "0.8.0", "1.0.0"}) EXPECT_GT(*SemVer::parse(newer), current) << newer;
  // 0.7.4 is older than 0.7.31 because 4 < 31 as numbers, although "4" sorts after "31" as text.
  for (const char* older : {"0.7.4", "0.7.30", "0.6.99", "0.7.31-rc.1"}) EXPECT_LT(*SemVer::parse(older), current) << older;
  EXPECT_EQ(*SemVer::parse("0.7.31+other"), current);

  // The pre-release chain of the semantic-versioning rules.
  const char* chain[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                         "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0"};
  // Comparing neighbours is enough to pin the order; beta.2 before beta.11 would fail under text
  // comparison.
  for (size_t i = 0; i + 1 < std::size(chain); ++i)
    EXPECT_LT(*SemVer::parse(chain[i]), *SemVer::parse(chain[i + 1])) << chain[i] << " < " << chain[i + 1];
}
