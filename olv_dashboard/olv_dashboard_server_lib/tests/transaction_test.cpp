// The transaction helper's outcomes and messages.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/transaction.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/role.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/user.h"
#include "olv_dashboard/olv_dashboard_server_lib/tests/test_support.h"

namespace olv::dashboard_server {
namespace {

using namespace database;
using objects::Role;
using objects::User;

User user(std::string name) {
  User u;
  u.username = std::move(name);
  return u;
}

// A real transaction whose commit or cancellation can be made to fail, as a
// failing disk would make them.
struct FlakyTx {
  DbTransaction tx;
  bool fail_commit = false;
  bool fail_cancel = false;
  // Points to a counter outside, because the object is moved into run_transaction() and cannot be
  // asked afterwards.
  int* cancels = nullptr;

  Store store() const { return tx.store(); }
  DbResult<void> commit() {
    // Returns without touching the real transaction, which stays open and leaves the cancellation
    // that follows something to undo.
    if (fail_commit) return db_fail(DbErrorKind::storage, "disk I/O error");
    return tx.commit();
  }
  DbResult<void> cancel() {
    if (cancels) ++*cancels;
    // The real cancellation runs even when a failure is to be reported. Otherwise the open
    // transaction would get in the way of the next case.
    auto real = tx.cancel();
    if (fail_cancel) return db_fail(DbErrorKind::storage, "cannot rollback - no transaction is active");
    return real;
  }
};

class DashboardTransaction : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = testing::open_db(testing::fresh_folder());
    ASSERT_TRUE(db_);
  }
  DbResult<FlakyTx> flaky(bool fail_commit, bool fail_cancel) {
    auto tx = db_->begin();
    if (!tx) return std::unexpected(tx.error());
    // The braces fill the members in the order of their declaration, so the two flags must not be
    // swapped.
    return FlakyTx{std::move(*tx), fail_commit, fail_cancel, &cancels_};
  }
  // Counts outside of any open transaction and so sees committed users only.
  std::int64_t users() { return db_->store().count("user").value(); }

  std::shared_ptr<const Database> db_;
  int cancels_ = 0;
};

TEST_F(DashboardTransaction, CommitsTheBodysWrites) {
  auto done = in_transaction(*db_, "register user", [&](const Store& tx) -> StatusOr<std::string> {
    auto created = tx.create(user("ann"));
    if (!created) return internal("Failed to create user: ", created.error());
    return created->id->key;
  });
  ASSERT_TRUE(done.has_value()) << done.error().message;
  // The value returned by the body comes through as the result, here the key of the new user.
  // Reading it with a store outside the transaction shows that the commit took place.
  EXPECT_EQ(db_->store().get<User>(RecordId{"user", *done}).value()->username, "ann");
}

TEST_F(DashboardTransaction, AFailedStepIsAnsweredAfterTheCancellation) {
  auto done = in_transaction(*db_, "add workspace", [&](const Store& tx) -> StatusOr<void> {
    // A write before the failure gives the cancellation something to undo; without it the count of
    // 0 below would prove nothing.
    EXPECT_TRUE(tx.create(user("ann")).has_value());
    return std::unexpected(Status{StatusCode::AlreadyExists, "Workspace name 'Team' already exists", {}, {}});
  });
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().code, StatusCode::AlreadyExists);
  // When the cancellation works, the body's own status comes back unchanged, with no words about
  // the transaction around it.
  EXPECT_EQ(done.error().message, "Workspace name 'Team' already exists");
  EXPECT_EQ(users(), 0);
}

TEST_F(DashboardTransaction, StartCommitAndCancelFailuresFollowOnePattern) {
  struct Case {
    const char* phrase;
    bool fail_start, fail_commit, fail_cancel, body_fails;
    std::string expected;
  };
  const Case cases[] = {
      {"add workspace", true, false, false, false, "Failed to start add workspace transaction: database is locked"},
      {"delete user", false, true, false, false, "Failed to commit delete user transaction: disk I/O error"},
      {"update role", false, false, true, true,
       "Failed to cancel update role transaction after error (code: 'Some requested entity was not found', message: "
       "\"Role not found\"): cannot rollback - no transaction is active"},
  };
  for (const Case& c : cases) {
    cancels_ = 0;
    // The failed start is handed in as a ready result, so no lock has to be provoked for it.
    DbResult<FlakyTx> begun = c.fail_start ? DbResult<FlakyTx>(db_fail(DbErrorKind::storage, "database is locked"))
                                           : flaky(c.fail_commit, c.fail_cancel);
    bool ran = false;
    auto done = run_transaction(c.phrase, std::move(begun), [&](const Store& tx) -> StatusOr<void> {
      ran = true;
      EXPECT_TRUE(tx.create(user(c.phrase)).has_value());
      if (c.body_fails) return std::unexpected(Status{StatusCode::NotFound, "Role not found", {}, {}});
      return {};
    });
    ASSERT_FALSE(done.has_value()) << c.phrase;
    // The code is Internal in all three cases. In the last one the body's NotFound gives way to
    // the failed cancellation and lives on only inside the message.
    EXPECT_EQ(done.error().code, StatusCode::Internal) << c.phrase;
    EXPECT_EQ(done.error().message, c.expected);
    EXPECT_EQ(ran, !c.fail_start) << c.phrase;
    // Without a start there is nothing to cancel. In the other two cases exactly one cancellation
    // is due, even when it reports a failure itself.
    EXPECT_EQ(cancels_, c.fail_start ? 0 : 1) << c.phrase;  // a failed commit is cancelled too
    EXPECT_EQ(users(), 0) << c.phrase;
  }
}

TEST_F(DashboardTransaction, ReadsInsideSeeTheTransactionsOwnWrites) {
  Role admin;
  admin.workspace_id = RecordId{"workspace", "w1"};
  admin.name = "Admin";
  admin = db_->store().create(admin).value();
  auto done = in_transaction(*db_, "update role", [&](const Store& tx) -> StatusOr<std::size_t> {
    Role changed = *tx.get<Role>(*admin.id).value();
    changed.members.push_back(RecordId{"user", "u1"});
    if (auto r = tx.update(changed); !r) return internal("Failed to update role: ", r.error());
    // Read through the transaction before its commit: the list was empty, so the size is 1 only if
    // the update above is visible here.
    return tx.get<Role>(*admin.id).value()->members.size();
  });
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(*done, 1u);
  EXPECT_EQ(db_->store().get<Role>(*admin.id).value()->members.size(), 1u);
}

// Transactions waiting for the one that is open hold no connection
// meanwhile: reads go on however many writers queue (more than the store has
// connections), and each writer lands once its turn comes.
TEST_F(DashboardTransaction, WaitingWritersLeaveTheConnectionsToReads) {
  // Stays open during all the reads below, which is what makes the writers queue.
  auto first = db_->begin();
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(first->store().create(user("first")).has_value());
  constexpr int kWriters = 12;
  // One slot for each writer, made before the threads start. Each thread writes to its own slot
  // only, so no lock is needed.
  std::vector<std::string> errors(kWriters);
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    // i is copied because the loop goes on changing it while the threads run. The rest is taken by
    // reference and stays alive until the joins.
    writers.emplace_back([&, i] {
      auto done = in_transaction(*db_, "register user", [&](const Store& tx) -> StatusOr<void> {
        if (auto r = tx.create(user("writer" + std::to_string(i))); !r) return internal("Failed to create user: ", r.error());
        return {};
      });
      if (!done) errors[i] = done.error().message;
    });
  }
  // However far the writers have come, each read finds a connection at once
  // and sees only what was committed.
  for (int round = 0; round < 20; ++round) {
    auto count = db_->store().count("user");
    ASSERT_TRUE(count.has_value()) << count.error().message;
    // Still 0 although the first transaction has created a user: that write is not committed yet.
    EXPECT_EQ(*count, 0);
    // Spreads the 20 reads over about 100 milliseconds, so they meet the writers at different
    // stages of starting and queueing.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Has to come before the joins: the writers wait for this transaction to end, so joining them
  // first would never return.
  ASSERT_TRUE(first->commit().has_value());
  for (auto& writer : writers) writer.join();
  for (const auto& error : errors) EXPECT_EQ(error, "");
  // The twelve writers and the first user make 13.
  EXPECT_EQ(users(), kWriters + 1);
}

}  // namespace
}  // namespace olv::dashboard_server
