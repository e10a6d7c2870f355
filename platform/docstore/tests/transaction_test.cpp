/*
 * Tests that a transaction's writes appear together or not at all, and that parallel writers lose
 * nothing. The parameterised tests run on both a folder store and an in-memory one, usually with a
 * second session on the same store as the outside observer. The concurrency test then has several
 * threads mix single writes, update_where and transactions on one counter, and compares the final
 * totals with the number of operations started.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/docstore/tests/test_support.h"

namespace olv::docstore {
namespace {

using testing::fresh_folder;
using testing::open_test_memory;
using testing::open_test_store;

// Both kinds of store must isolate transactions the same way.
class DocstoreTransactionTest : public ::testing::TestWithParam<bool> {
 protected:
  // Call this once per test: for the folder kind, a second call would delete the first store,
  // since fresh_folder gives the same path again.
  Session open() { return GetParam() ? open_test_memory() : open_test_store(fresh_folder()); }
};

TEST_P(DocstoreTransactionTest, CancelledTransactionLeavesNoRow) {
  Session a = open();
  Session b = a.new_session();
  ASSERT_TRUE(a.table("thread").create("kept", Document::object()).has_value());
  {
    auto tx = a.begin();
    ASSERT_TRUE(tx.has_value()) << tx.error().message;
    ASSERT_TRUE(tx->table("thread").create("t1", {{"title", "draft"}}).has_value());
    // This changes a record committed before the transaction, so cancel has to restore old content
    // as well as remove new rows.
    ASSERT_TRUE(tx->table("thread").merge("kept", {{"touched", true}}).value().has_value());
    ASSERT_TRUE(tx->table("brand_new").create("x", Document::object()).has_value());
    EXPECT_TRUE(tx->table("thread").get("t1").value().has_value());  // visible inside
    ASSERT_TRUE(tx->cancel().has_value());
    EXPECT_FALSE(tx->active());
  }
  // Session a made the changes and b only shares the store; neither may see any trace of them.
  for (Session* s : {&a, &b}) {
    EXPECT_FALSE(s->table("thread").get("t1").value().has_value());
    EXPECT_FALSE(s->table("thread").get("kept").value()->contains("touched"));
    EXPECT_EQ(s->table("brand_new").count().error().code, ErrorCode::table_missing);  // the table too
  }
}

TEST_P(DocstoreTransactionTest, CommittedRowsAreVisibleFromAnotherSessionOnlyAfterCommit) {
  Session a = open();
  Session b = a.new_session();
  // The table is committed beforehand so that the read during the transaction finds no record,
  // instead of failing on a missing table.
  ASSERT_TRUE(b.table("user").define().has_value());

  auto tx = a.begin();
  ASSERT_TRUE(tx.has_value()) << tx.error().message;
  ASSERT_TRUE(tx->table("user").create("u1", {{"email", "a@example.com"}}).has_value());
  ASSERT_TRUE(tx->table("activation_token").create("k1", {{"user_id", "user:u1"}}).has_value());
  EXPECT_FALSE(b.table("user").get("u1").value().has_value());  // readers go on meanwhile
  ASSERT_TRUE(tx->commit().has_value());

  EXPECT_EQ(b.table("user").get("u1").value()->at("email"), "a@example.com");
  // The table itself was created inside the transaction and becomes visible to b along with its
  // row.
  EXPECT_EQ(b.table("activation_token").count().value(), 1);
}

TEST_P(DocstoreTransactionTest, DroppedTransactionRollsBackAndEndedOneRefusesWork) {
  Session a = open();
  Table leftover = a.table("x");
  {
    auto tx = a.begin();
    ASSERT_TRUE(tx.has_value());
    // This handle is declared outside the block so that it outlives its transaction; using it
    // afterwards must fail with invalid_argument and not fall back to the session.
    leftover = tx->table("x");
    ASSERT_TRUE(leftover.create("k", Document::object()).has_value());
  }  // never committed
  EXPECT_EQ(a.table("x").get("k").error().code, ErrorCode::table_missing);
  auto late = leftover.get("k");
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().code, ErrorCode::invalid_argument);

  // A new transaction can begin, so the dropped one no longer blocks the session. Once this one is
  // committed, both a second commit and a cancel are refused.
  auto tx = a.begin();
  ASSERT_TRUE(tx.has_value());
  ASSERT_TRUE(tx->commit().has_value());
  EXPECT_FALSE(tx->commit().has_value());
  EXPECT_FALSE(tx->cancel().has_value());
}

INSTANTIATE_TEST_SUITE_P(Stores, DocstoreTransactionTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "memory" : "folder"; });

// Writers on several threads, through plain writes, read-modify-write updates and
// transactions, must not lose any write.
TEST(DocstoreConcurrencyTest, ConcurrentWritersLoseNothing) {
  Session store = open_test_store(fresh_folder());
  ASSERT_TRUE(store.table("counter").create("c", {{"n", 0}}).has_value());
  constexpr int kThreads = 8;
  constexpr int kRounds = 60;

  std::vector<std::thread> threads;
  // Sized before the threads start and never resized, with each thread touching only its own
  // entry, so it needs no lock. An entry that is not empty also ends its thread's loop.
  std::vector<std::string> errors(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    // The index t is captured by value because the loop changes it while the threads run;
    // everything else outlives them and is shared by reference.
    threads.emplace_back([&, t] {
      Session s = store.new_session();
      for (int i = 0; i < kRounds && errors[t].empty(); ++i) {
        const std::string key = std::to_string(t) + "-" + std::to_string(i);
        if (auto r = s.table("item").create(key, {{"t", t}, {"i", i}}); !r) errors[t] = r.error().message;
        // The read and the write of the counter must happen as one step: if two writers both read
        // 5, both would store 6 and one increment would be lost.
        auto bumped = s.table("counter").update_where(Filter::eq("id", "counter:c"),
                                                      [](Document& d) { d["n"] = d["n"].get<int>() + 1; });
        if (!bumped) errors[t] = bumped.error().message;
        if (i % 10 == 0) {
          auto tx = s.begin();
          if (!tx) {
            errors[t] = tx.error().message;
            continue;
          }
          // Read through the transaction, not the session, so that no other writer can change the
          // counter between this read and the merge.
          auto doc = tx->table("counter").get("c");
          if (doc && *doc) {
            (void)tx->table("counter").merge("c", {{"n", (**doc)["n"].get<int>() + 1}});
            (void)tx->table("log").create(key, Document::object());
          }
          if (auto c = tx->commit(); !c) errors[t] = c.error().message;
        }
        (void)s.table("item").select({.where = Filter::eq("t", t)});  // readers mixed in
      }
    });
  }
  // Joining comes first, because the errors and the totals are final only when every thread has
  // ended.
  for (auto& th : threads) th.join();
  for (const auto& e : errors) EXPECT_EQ(e, "");

  // Rounds 0, 10, 20, 30, 40 and 50 open a transaction, which is (60 + 9) / 10 = 6 per thread and
  // 48 in all. The counter therefore ends at 8 * 60 + 48 = 528.
  const int transactions = kThreads * ((kRounds + 9) / 10);
  EXPECT_EQ(store.table("item").count().value(), kThreads * kRounds);
  EXPECT_EQ(store.table("log").count().value(), transactions);
  EXPECT_EQ(store.table("counter").get("c").value()->at("n"), kThreads * kRounds + transactions);
}

}  // namespace
}  // namespace olv::docstore
