/*
 * Runs the app database code against real folders: finding and removing data of an earlier storage
 * engine, opening the store with its schema, filling the shared slots and waiting for them. Every
 * test gets its own temporary folder from the fixture, so leftovers of one cannot affect another.
 * The waiting tests check elapsed time on the steady clock.
 */
#include "src/db/app_db.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/json/write.h"
#include "src/vector_db/vector_db.h"
#include "tools/testing/log_capture.h"
#include "tools/testing/temp_dir.h"

namespace olv::db {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The folder is held in an optional because creating it can fail and happens only in SetUp; path()
// needs it filled.
class AppDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(OLV_TEST_TMP);
    auto dir = test::TempDir::create(OLV_TEST_TMP, "app-db");
    // A fatal failure in SetUp keeps the test body from running, so path() is never reached with
    // an empty optional.
    ASSERT_TRUE(dir) << dir.error();
    dir_.emplace(std::move(*dir));
  }
  fs::path path(const fs::path& name) const { return dir_->path() / name; }
  // The temporary stream closes at the end of the statement, so the file is complete on return.
  // The parent folder must already exist, as a stream does not create it.
  static void touch(const fs::path& file) { std::ofstream(file) << "x"; }

  std::optional<test::TempDir> dir_;
};

TEST_F(AppDbTest, LegacyMarkersAmongTheFoldersOwnEntries) {
  struct Case {
    std::vector<std::string> files;
    std::vector<std::string> folders;
    bool legacy;
  };
  // The cases fix where name matching is loose and where it is strict. A bare ".sst" and a folder
  // called "LOGS" count, while "MANIFEST" and "OPTIONS" without a hyphen and "CURRENT.bak" do not.
  const std::vector<Case> cases = {
      {{"000005.sst"}, {}, true},
      {{"LOG.old.1700000000"}, {}, true},
      {{}, {"LOGS"}, true},
      {{".sst"}, {}, true},
      {{"CURRENT"}, {}, true},
      {{"MANIFEST-000001"}, {}, true},
      {{"OPTIONS-000007"}, {}, true},
      {{"MANIFEST", "OPTIONS", "CURRENT.bak"}, {}, false},
      {{}, {"nested"}, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A numbered folder per case keeps the markers of one from showing up in the next.
    const fs::path folder = path("case" + std::to_string(n++));
    fs::create_directories(folder);
    for (const auto& f : c.files) touch(folder / f);
    for (const auto& d : c.folders) fs::create_directories(folder / d);
    if (c.folders == std::vector<std::string>{"nested"}) touch(folder / "nested" / "000005.sst");  // not its own entry
    auto found = has_legacy_rocksdb_markers(folder);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, c.legacy) << folder;
  }
  // A folder that does not exist is a plain no, not an error.
  auto missing = has_legacy_rocksdb_markers(path("missing"));
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}

TEST_F(AppDbTest, ResetRemovesLegacyFolderWithOneInfoLine) {
  // The capture has to exist before the call, or the line would be missed.
  test::LogCapture log({"db::app_db"});
  const fs::path store = path("store_db");
  fs::create_directories(store / "sub");
  touch(store / "000005.sst");
  // The nested file makes the folder tree deeper than one level, so the removal has to be
  // recursive.
  touch(store / "sub" / "file");

  auto removed = reset_legacy_rocksdb_path(store);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_TRUE(*removed);
  EXPECT_FALSE(fs::exists(store));
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, spdlog::level::info);
  EXPECT_NE(lines[0].text.find(store.string()), std::string::npos);
}

TEST_F(AppDbTest, ResetKeepsFolderWithoutMarkersAndMissingFolder) {
  test::LogCapture log({"db::app_db"});
  const fs::path store = path("store_db");
  fs::create_directories(store);
  touch(store / "MANIFEST");
  // Comparing the whole result with false covers two things at once: an error would not be equal
  // to false either.
  EXPECT_EQ(reset_legacy_rocksdb_path(store), false);
  EXPECT_TRUE(fs::exists(store / "MANIFEST"));
  EXPECT_EQ(reset_legacy_rocksdb_path(path("missing")), false);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(AppDbTest, OpeningRefusesLegacyDataAndCreatesAMissingFolder) {
  const fs::path legacy = path("legacy");
  fs::create_directories(legacy);
  touch(legacy / "CURRENT");
  auto refused = open_app_store(legacy);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find(legacy.string()), std::string::npos);
  EXPECT_NE(refused.error().find("earlier storage engine"), std::string::npos);

  // Neither "backend" nor "store_db" exists yet, so opening has to create both levels.
  auto opened = open_app_store(path("backend") / "store_db");
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->ns(), kAppNamespace);
  EXPECT_EQ(opened->db(), kAppDatabase);
  // Nothing the store writes may look like legacy data to the next start.
  ASSERT_TRUE(opened->table("thread").upsert("t1", {{"title", "x"}}));
  EXPECT_EQ(has_legacy_rocksdb_markers(path("backend") / "store_db"), false);
}

TEST_F(AppDbTest, SchemaDefinesTablesAndASecondOpenKeepsRecords) {
  const fs::path store = path("store_db");
  {
    // The inner scope ends the first session before the folder is opened again.
    auto db = open_app_store(store);
    ASSERT_TRUE(db) << db.error();
    for (const char* table : {"text_embedding_chunk", "feedback_entry", "thread", "agent", "dashboard_synced_state",
                              "extension_storage", "secrets"}) {
      // Selecting from a table without records succeeds only if the table exists, which shows that
      // the schema defined it.
      auto rows = db->table(table).select();
      EXPECT_TRUE(rows) << table << ": " << rows.error().message;
    }
    // Tables outside the schema appear with their first write.
    auto settings = db->table("settings").select();
    ASSERT_FALSE(settings);
    EXPECT_EQ(settings.error().message, "The table 'settings' does not exist");
    ASSERT_TRUE(db->table("thread").upsert("k1", {{"timestampCreated", 5}}));
  }
  auto again = open_app_store(store);
  ASSERT_TRUE(again) << again.error();
  auto kept = again->table("thread").get("k1");
  // Two levels are checked: the outer result says whether the lookup worked, the inner one whether
  // a record was found. Hence the double dereference below.
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ((**kept)["timestampCreated"], 5);
}

TEST_F(AppDbTest, TaskPublishesBothSlotsInOrder) {
  auto app_db = state::make_optional_slot<docstore::Session>();
  auto vector_db = state::make_optional_slot<vector_db::VectorDB>();
  // The slots are read right after the call, so the task must have finished its work by the time
  // it returns.
  open_app_database(path("store_db"), path("cache") / "vector_db", app_db, vector_db);
  ASSERT_TRUE(app_db->read()->has_value());
  EXPECT_TRUE(vector_db->read()->has_value());
}

TEST_F(AppDbTest, FailedTaskLeavesBothSlotsEmpty) {
  // A folder in place of the database file: the folder can be listed, but the
  // store cannot be opened in it.
  const fs::path store = path("store_db");
  fs::create_directories(store / (std::string(kAppNamespace) + "." + std::string(kAppDatabase) + ".sqlite3"));
  auto app_db = state::make_optional_slot<docstore::Session>();
  auto vector_db = state::make_optional_slot<vector_db::VectorDB>();
  ::testing::internal::CaptureStderr();
  open_app_database(store, path("cache"), app_db, vector_db);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Any text on stderr will do; the wording is not fixed here.
  EXPECT_FALSE(err.empty());
  EXPECT_FALSE(app_db->read()->has_value());
  EXPECT_FALSE(vector_db->read()->has_value());
}

TEST_F(AppDbTest, WaitAnswersOwnSessionsOnceFilled) {
  auto app_db = state::make_optional_slot<docstore::Session>();
  auto opened = open_app_store(path("store_db"));
  ASSERT_TRUE(opened) << opened.error();
  std::thread filler([&] {
    // The delay lets the wait begin while the slot is still empty.
    std::this_thread::sleep_for(120ms);
    *app_db->write() = *opened;
  });
  const auto start = std::chrono::steady_clock::now();
  auto first = wait_for_store_db(app_db);
  // The join comes before the first fatal assertion. A failed ASSERT returns from the test, and
  // destroying a thread that is still joinable ends the whole process.
  filler.join();
  ASSERT_TRUE(first);
  // The limit is well below the default wait of about five seconds, so passing shows that the wait
  // ended because the slot was filled.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  auto second = wait_for_store_db(app_db);
  ASSERT_TRUE(second);
  // Three different ids show that each wait hands out a session of its own rather than the one in
  // the slot.
  EXPECT_NE(first->id(), second->id());
  EXPECT_NE(first->id(), opened->id());
  for (const auto* s : {&*first, &*second}) {
    EXPECT_EQ(s->ns(), kAppNamespace);
    EXPECT_EQ(s->db(), kAppDatabase);
  }
}

TEST_F(AppDbTest, WaitGivesUpAfterItsLooks) {
  auto app_db = state::make_optional_slot<docstore::Session>();
  const auto start = std::chrono::steady_clock::now();
  auto r = wait_for_store_db(app_db, StoreWait{4, 25ms});
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  // The comparison is on the serialized text, so it fixes the order of the keys as well as their
  // values.
  EXPECT_EQ(json::dump(r.error()), R"({"message":"Local database was not ready in time","status":"error"})");
  EXPECT_GE(took, 100ms);  // four looks, each followed by its pause
}

// The default wait: 100 looks 50 ms apart.
TEST_F(AppDbTest, DefaultWaitLastsAboutFiveSeconds) {
  auto app_db = state::make_optional_slot<docstore::Session>();
  const auto start = std::chrono::steady_clock::now();
  auto r = wait_for_store_db(app_db);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  // 100 looks of 50 ms make 5 s. The lower limit leaves 100 ms of slack, and the upper one leaves
  // room for a slow machine.
  EXPECT_GE(took, 4900ms);
  EXPECT_LT(took, 8s);
}

}  // namespace
}  // namespace olv::db
