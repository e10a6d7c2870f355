// Opening the local dashboard's store: legacy folders, the tables, the one
// migration, the process-wide handle and the server key file.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <set>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/schema.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/group.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/user.h"
#include "olv_dashboard/olv_dashboard_server_lib/tests/test_support.h"

namespace olv::dashboard_server {
namespace {

using namespace database;
namespace fs = std::filesystem;

// The parent folders are made first, because opening a file stream does not create them. The
// stream is a temporary that closes at the end of its statement, so the file is complete on
// return; an existing file is overwritten.
void touch(const fs::path& file, std::string_view content = "x") {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << content;
}

// Reads the file through SQLite directly and not through the store under test. It opens read-only,
// so a missing file is reported as an error and not created empty.
std::set<std::string> sqlite_tables(const fs::path& file) {
  std::set<std::string> names;
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &stmt, nullptr);
  while (sqlite3_step(stmt) == SQLITE_ROW) names.insert(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
  // The statement has to be finalized first: sqlite3_close refuses to close a connection that
  // still has an open statement.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return names;
}

TEST(DashboardLocalFileDb, LegacyMarkers) {
  const fs::path base = testing::fresh_folder();
  struct Case {
    std::vector<std::string> files;
    bool legacy;
  };
  // Names must match exactly and lie directly in the folder. "MANIFEST" alone is no marker but
  // "MANIFEST-000003" is, ".sst" counts with nothing before it, "current" in small letters does
  // not count, and neither does a LOG one level down. The last row keeps the store's own file from
  // being taken for old data.
  const Case cases[] = {
      {{"LOG.old"}, true},      {{"MANIFEST"}, false},     {{"CURRENT.bak"}, false}, {{"CURRENT"}, true},
      {{"000012.sst"}, true},   {{".sst"}, true},          {{"MANIFEST-000003"}, true}, {{"OPTIONS-000007"}, true},
      {{"current"}, false},     {{"sub/LOG"}, false},      {{"dashboard.default.sqlite3"}, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets its own numbered folder, so a marker left by one cannot decide the next.
    const fs::path folder = base / std::to_string(n++);
    fs::create_directories(folder);
    for (const auto& f : c.files) touch(folder / f);
    EXPECT_EQ(has_legacy_rocksdb_markers(folder).value(), c.legacy) << c.files[0];
    auto fresh = ensure_store_path_is_fresh(folder);
    // The two functions must agree: the path is accepted exactly when no marker is found, and
    // otherwise the error names the folder.
    EXPECT_EQ(fresh.has_value(), !c.legacy) << c.files[0];
    if (!fresh) {
      EXPECT_EQ(fresh.error().message, "Old RocksDB dashboard data detected at " + folder.string() +
                                           ". Reset or migrate the local dashboard database before starting SQLite.");
    }
  }
  // A folder that does not exist is a normal first start, so both calls answer false and give no
  // error.
  EXPECT_FALSE(has_legacy_rocksdb_markers(base / "missing").value());
  EXPECT_FALSE(reset_legacy_rocksdb_path(base / "missing").value());
  touch(base / "plain-file");
  EXPECT_FALSE(has_legacy_rocksdb_markers(base / "plain-file").has_value());  // cannot be listed
}

TEST(DashboardLocalFileDb, LegacyFolderIsReplacedByAFreshStoreOthersAreKept) {
  const fs::path folder = testing::fresh_folder();
  {
    // The inner block closes this store before the folder is changed and opened again.
    auto db = testing::open_db(folder);
    ASSERT_TRUE(db);
    objects::User u;
    u.username = "kept-until-legacy";
    ASSERT_TRUE(db->store().create(u).has_value());
  }
  // One marker added to a working store is enough to condemn the folder. The nested file beside it
  // is no marker itself and shows that subfolders are removed too.
  touch(folder / "LOG.old");
  touch(folder / "old" / "data.bin");
  auto db = testing::open_db(folder);
  ASSERT_TRUE(db);
  EXPECT_FALSE(fs::exists(folder / "LOG.old"));
  EXPECT_FALSE(fs::exists(folder / "old"));
  EXPECT_EQ(db->store().count("user").value(), 0);  // the whole folder went, new data included
  db.reset();

  // Both names come close to a marker without being one, so opening must leave the file and the
  // data alone. The user is counted after a second opening, which shows that it was kept on disk.
  for (const char* name : {"MANIFEST", "CURRENT.bak"}) {
    const fs::path kept = testing::fresh_folder() / name;
    touch(kept / name);
    {
      auto reopened = testing::open_db(kept);
      ASSERT_TRUE(reopened);
      objects::User u;
      u.username = name;
      ASSERT_TRUE(reopened->store().create(u).has_value());
    }
    EXPECT_TRUE(fs::exists(kept / name));
    auto again = testing::open_db(kept);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->store().count("user").value(), 1);
  }
}

TEST(DashboardLocalFileDb, TheStoreFileListsTheEighteenTables) {
  const fs::path folder = testing::fresh_folder();
  auto db = testing::open_db(folder);
  ASSERT_TRUE(db);
  // Built as a set, so a table listed twice in kCoreTables would make the size below fall short of
  // 18. The comparison with the file is exact: an additional table fails it just as a missing one
  // does.
  const std::set<std::string> expected(kCoreTables.begin(), kCoreTables.end());
  EXPECT_EQ(expected.size(), 18u);
  EXPECT_EQ(sqlite_tables(folder / "dashboard.default.sqlite3"), expected);
  // The names in the folder never look like the earlier engine's.
  EXPECT_FALSE(has_legacy_rocksdb_markers(folder).value());
  // Opening again (schema and migration at every start) keeps it so.
  db.reset();
  ASSERT_TRUE(testing::open_db(folder));
  EXPECT_EQ(sqlite_tables(folder / "dashboard.default.sqlite3"), expected);
}

// A store made before the file path index carried the key gets the new
// index on open and loses the old one.
TEST(DashboardLocalFileDb, OlderFilePathIndexIsReplacedOnOpen) {
  const fs::path folder = testing::fresh_folder();
  const fs::path file = folder / "dashboard.default.sqlite3";
  // Opens the file afresh at each call, so it reports what is on disk at that moment, before and
  // after the reopening.
  auto indexes = [&] {
    std::set<std::string> names;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'workspace_file'", -1,
                       &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) names.insert(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return names;
  };
  // The handle is a temporary and is gone after this statement; what stays is a file with the
  // current schema to work on.
  ASSERT_TRUE(testing::open_db(folder));
  EXPECT_TRUE(indexes().contains("workspace_file.path_key"));
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // Puts the file back into its older state by hand. The index names contain a dot, so they need
    // the double quotes; unquoted, SQLite would read the part before the dot as a schema name.
    ASSERT_EQ(sqlite3_exec(db,
                           "DROP INDEX \"workspace_file.path_key\"; CREATE INDEX \"workspace_file.path\" ON "
                           "\"workspace_file\"(json_extract(doc,'$.workspace_id'), json_extract(doc,'$.path'))",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  // Makes sure that the old index really is there. Without this the last check of the test would
  // pass even if opening removed nothing.
  ASSERT_TRUE(indexes().contains("workspace_file.path"));
  ASSERT_TRUE(testing::open_db(folder));
  const auto after = indexes();
  EXPECT_TRUE(after.contains("workspace_file.path_key"));
  EXPECT_FALSE(after.contains("workspace_file.path"));
}

TEST(DashboardLocalFileDb, MigrationGivesOldGroupsTheRetentionFlag) {
  const fs::path folder = testing::fresh_folder();
  const Value base = Value::parse(R"({"workspace_id":"workspace:w1","timestamp_created":1,"timestamp_updated":1,
    "name":"G","models":[],"agents":[],"tools":[],"extensions":[],"members":[],"member_permissions":[]})");
  {
    auto db = testing::open_db(folder);
    ASSERT_TRUE(db);
    // Stored raw, since a Group record always carries the flag and so could not give a document
    // without it. The three groups stand for the flag being missing, true and null.
    testing::put_raw(*db, "group", "old", base);
    Value with_true = base;
    with_true["allow_local_message_retention_on_removal"] = true;
    testing::put_raw(*db, "group", "yes", with_true);
    Value with_null = base;
    with_null["allow_local_message_retention_on_removal"] = nullptr;
    testing::put_raw(*db, "group", "null", with_null);
    // Reading does not fill in the flag by itself. The failure also shows that the migration runs
    // when the store is opened, so a group added afterwards waits for the next opening.
    EXPECT_FALSE(db->store().get<objects::Group>(RecordId{"group", "old"}).has_value());  // before the migration
  }
  auto db = testing::open_db(folder);
  ASSERT_TRUE(db);
  const Store store = db->store();
  EXPECT_FALSE(store.get<objects::Group>(RecordId{"group", "old"}).value()->allow_local_message_retention_on_removal);
  EXPECT_TRUE(store.get<objects::Group>(RecordId{"group", "yes"}).value()->allow_local_message_retention_on_removal);
  // The migration fills in only a missing key. A null counts as present and is left as it was, so
  // that group still cannot be read.
  EXPECT_TRUE(testing::get_raw(*db, "group", "null")["allow_local_message_retention_on_removal"].is_null());
  auto null_group = store.get<objects::Group>(RecordId{"group", "null"});
  ASSERT_FALSE(null_group.has_value());
  EXPECT_EQ(null_group.error().message,
            "Failed to deserialize field 'allow_local_message_retention_on_removal' on type 'Group': Expected a "
            "boolean, found NULL");
}

TEST(DashboardLocalFileDb, ProcessWideHandleIsSetOnce) {
  // The only test that touches DATABASE.
  EXPECT_EQ(database::database().error().message, "database is not initialized");
  const fs::path dir = testing::fresh_folder();
  ASSERT_TRUE(init_local_dashboard_db(dir).has_value());
  EXPECT_TRUE(fs::exists(dir / "store_db_local_dashboard" / "dashboard.default.sqlite3"));
  auto first = database::database();
  ASSERT_TRUE(first.has_value());
  objects::User u;
  u.username = "first";
  ASSERT_TRUE((*first)->store().create(u).has_value());

  // A different folder makes no difference: the second call fails because a handle is already set,
  // and it does not replace the first one.
  auto again = init_local_file_db(testing::fresh_folder() / "second", testing::test_key());
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message, "DATABASE already initialized!");
  auto still = database::database();
  ASSERT_TRUE(still.has_value());
  // The same object is handed out as before, and the one user counted below shows that it still
  // serves the first store.
  EXPECT_EQ(still->get(), first->get());
  EXPECT_EQ((*still)->store().count("user").value(), 1);
}

TEST(DashboardLocalFileDb, ServerKeyFileIsUserOnlyAndStable) {
  const fs::path dir = testing::fresh_folder();
  const fs::path file = dir / "keys" / "dashboard_server.key";
  // The folder "keys" does not exist yet, so the call has to create it along with the file.
  auto made = load_or_create_server_key(file);
  ASSERT_TRUE(made.has_value()) << made.error().message;
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask keeps only the permission bits, without the file type: read and write for the owner
  // and nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  // A second call must read the existing file and not make a new key, while another path gets a
  // key of its own.
  EXPECT_EQ(load_or_create_server_key(file).value(), *made);
  EXPECT_NE(load_or_create_server_key(dir / "other.key").value(), *made);

  // Nine bytes instead of 32. Such a file gives an error naming its path, and not a padded or
  // newly made key.
  touch(dir / "short.key", "too short");
  auto bad = load_or_create_server_key(dir / "short.key");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "The server key " + (dir / "short.key").string() + " is not 32 bytes long");
}

}  // namespace
}  // namespace olv::dashboard_server
