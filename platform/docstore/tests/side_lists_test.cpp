/*
 * Checks SideLists, which keeps named, ordered lists of strings per owner in a docstore table,
 * against an in-memory store. The first test is one long sequence of appends, removals,
 * replacements and drops, each step building on the rows left by the one before, with the lists
 * read back in between. The second makes such changes through a transaction's table and checks
 * that cancel undoes them and commit keeps them.
 */
#include "platform/docstore/side_lists.h"

#include <gtest/gtest.h>

#include "platform/docstore/tests/test_support.h"

namespace olv::docstore {
namespace {

using Lists = std::map<std::string, std::vector<std::string>, std::less<>>;
using Texts = std::vector<std::string>;

TEST(DocstoreSideListsTest, KeepsEachListInOrderThroughEveryChange) {
  Session s = testing::open_test_memory();
  SideLists lists(s.table("w"));
  // Nothing written yet: reads answer empty rather than a missing table.
  EXPECT_EQ(lists.read("a").value(), Lists{});
  EXPECT_EQ(lists.holders("tools", "t1").value(), Texts{});
  EXPECT_EQ(lists.remove("a", "tools", "t1").value(), 0u);
  EXPECT_TRUE(lists.drop("a").has_value());

  // With the last argument false, an item already in the list is added again, so t1 ends up there
  // twice; with true, the next append changes nothing and answers false.
  for (const char* item : {"t1", "t2", "t1", "t3"}) EXPECT_TRUE(lists.append("a", "tools", item, false).value());
  EXPECT_FALSE(lists.append("a", "tools", "t2", true).value());
  EXPECT_TRUE(lists.append("a", "models", "m1", true).value());
  EXPECT_TRUE(lists.append("b", "tools", "t1", true).value());
  EXPECT_EQ(lists.read("a").value(), (Lists{{"models", {"m1"}}, {"tools", {"t1", "t2", "t1", "t3"}}}));
  // Owner a holds t1 twice but is named only once.
  EXPECT_EQ(lists.holders("tools", "t1").value(), (Texts{"a", "b"}));
  EXPECT_EQ(lists.holders("models", "t1").value(), Texts{});

  // Every copy goes; what is appended afterwards comes last.
  EXPECT_EQ(lists.remove("a", "tools", "t1").value(), 2u);
  EXPECT_TRUE(lists.append("a", "tools", "t1", true).value());
  EXPECT_EQ(lists.read("a").value().at("tools"), (Texts{"t2", "t3", "t1"}));
  EXPECT_EQ(lists.read("b").value(), (Lists{{"tools", {"t1"}}}));

  ASSERT_TRUE(lists.replace("a", "tools", {"z", "y", "z"}).has_value());
  EXPECT_TRUE(lists.append("a", "tools", "x", true).value());
  EXPECT_EQ(lists.read("a").value().at("tools"), (Texts{"z", "y", "z", "x"}));
  // Replacing with no items takes the list's name out of read as well, instead of leaving an empty
  // entry.
  ASSERT_TRUE(lists.replace("a", "models", {}).has_value());
  EXPECT_EQ(lists.read("a").value().count("models"), 0u);

  ASSERT_TRUE(lists.drop("a").has_value());
  EXPECT_EQ(lists.read("a").value(), Lists{});
  EXPECT_EQ(lists.holders("tools", "t1").value(), Texts{"b"});
}

TEST(DocstoreSideListsTest, ChangesBelongToTheTransactionTheyAreMadeIn) {
  Session s = testing::open_test_memory();
  ASSERT_TRUE(SideLists(s.table("w")).append("a", "tools", "kept", true).has_value());
  {
    auto tx = s.begin();
    ASSERT_TRUE(tx.has_value());
    SideLists inside(tx->table("w"));
    ASSERT_TRUE(inside.append("a", "tools", "dropped", true).has_value());
    // Owner b has no lists outside the transaction, so after the cancel it must read as empty.
    ASSERT_TRUE(inside.replace("b", "tools", {"x", "y"}).has_value());
    EXPECT_EQ(inside.read("a").value().at("tools"), (Texts{"kept", "dropped"}));
    ASSERT_TRUE(tx->cancel().has_value());
  }
  SideLists lists(s.table("w"));
  EXPECT_EQ(lists.read("a").value(), (Lists{{"tools", {"kept"}}}));
  EXPECT_EQ(lists.read("b").value(), Lists{});
  {
    auto tx = s.begin();
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(SideLists(tx->table("w")).append("a", "tools", "committed", true).has_value());
    ASSERT_TRUE(tx->commit().has_value());
  }
  EXPECT_EQ(lists.read("a").value().at("tools"), (Texts{"kept", "committed"}));
}

}  // namespace
}  // namespace olv::docstore
