/*
 * Checks the rules for names and keys: how record ids split, what generated keys look like, which
 * file names count as legacy markers, and which table, namespace and database names are refused.
 * The id and marker name tests run tables of cases through one function each. The folder test
 * builds real directories under a fresh root, and the last two tests go through sessions, one in
 * memory and one on a folder.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "platform/docstore/legacy_markers.h"
#include "platform/docstore/record_id.h"
#include "platform/docstore/tests/test_support.h"

namespace olv::docstore {
namespace {

// Only a text without a colon is refused; an empty table or an empty key still parses. As the
// first colon decides, "a:b:c" gives table "a" and key "b:c", and to_string must join them back to
// the same text.
TEST(DocstoreRecordIdTest, ParseSplitsAtFirstColon) {
  struct Case {
    std::string text;
    bool valid;
    std::string table, key;
  };
  const Case cases[] = {
      {"thread:abc", true, "thread", "abc"},
      {"a:b:c", true, "a", "b:c"},
      {":abc", true, "", "abc"},
      {"abc:", true, "abc", ""},
      {"thread: abc", true, "thread", " abc"},
      {"thread:42", true, "thread", "42"},
      {"abc", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    auto id = RecordId::parse(c.text);
    ASSERT_EQ(id.has_value(), c.valid) << c.text;
    // Refused texts have no parts to compare, and reading id would be undefined.
    if (!id) continue;
    EXPECT_EQ(id->table, c.table) << c.text;
    EXPECT_EQ(id->key, c.key) << c.text;
    EXPECT_EQ(id->to_string(), c.text);
  }
}

TEST(DocstoreRecordIdTest, GeneratedKeysAreAlphanumericAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string key = generate_key();
    ASSERT_EQ(key.size(), 20u);
    // isalnum is undefined for negative values, which a plain char may hold, hence the cast.
    for (char c : key) ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << key;
    seen.insert(key);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

// Matching is case-sensitive and looks at the whole name: "LOG" and "LOGS" count while "log" and
// "CURRENT.bak" do not, and MANIFEST and OPTIONS count only with their dash and number.
TEST(DocstoreLegacyMarkersTest, MarkerNames) {
  struct Case {
    const char* name;
    bool marker;
  };
  const Case cases[] = {
      {"CURRENT", true},        {"LOG", true},           {"LOG.old", true},     {"LOG.old.1700000000", true},
      {"LOGS", true},           {"MANIFEST-000004", true}, {"OPTIONS-000007", true}, {"000005.sst", true},
      {".sst", true},           {"MANIFEST", false},     {"OPTIONS", false},    {"CURRENT.bak", false},
      {"current", false},       {"log", false},          {"x.SST", false},      {"test.default.sqlite3", false},
      {"test.default.sqlite3-wal", false}, {"test.default.sqlite3-shm", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_legacy_marker(c.name), c.marker) << c.name;
}

TEST(DocstoreLegacyMarkersTest, LooksAtTheFolderOwnEntriesOnly) {
  namespace fs = std::filesystem;
  const fs::path root = testing::fresh_folder();
  auto touch = [](const fs::path& p) { std::ofstream(p) << "x"; };

  // A missing folder is a plain "no". Comparing the Result itself with false also catches an
  // error, which would not be equal to it.
  EXPECT_EQ(has_legacy_markers(root / "missing"), false);

  fs::create_directories(root / "plain");
  touch(root / "plain" / "MANIFEST");
  touch(root / "plain" / "CURRENT.bak");
  fs::create_directories(root / "plain" / "sub");
  touch(root / "plain" / "sub" / "000005.sst");  // deeper than the folder's own entries
  EXPECT_EQ(has_legacy_markers(root / "plain"), false);

  // A directory bearing a marker's name counts just as a file does.
  fs::create_directories(root / "subfolder" / "LOGS");
  EXPECT_EQ(has_legacy_markers(root / "subfolder"), true);

  fs::create_directories(root / "table");
  touch(root / "table" / "000005.sst");
  EXPECT_EQ(has_legacy_markers(root / "table"), true);

  touch(root / "file");
  // A path that exists but is a file gives a storage error, unlike the missing path above.
  auto not_a_folder = has_legacy_markers(root / "file");
  ASSERT_FALSE(not_a_folder.has_value());
  EXPECT_EQ(not_a_folder.error().code, ErrorCode::storage);
}

TEST(DocstoreNamesTest, TableNamespaceAndDatabaseNamesAreIdentifiers) {
  Session session = testing::open_test_memory();
  for (const char* bad : {"", "1abc", "a-b", "a b", "x\"; DROP TABLE y; --", "sqlite_master", "SQLITE_x", "tab.le"}) {
    // table() itself returns a handle even for a bad name; the error is kept in the handle and
    // comes out with the first operation, here get.
    auto r = session.table(bad).get("k");
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().code, ErrorCode::invalid_argument) << bad;
    EXPECT_FALSE(session.new_session().use_ns(bad).has_value()) << bad;
    EXPECT_FALSE(session.new_session().use_db(bad).has_value()) << bad;
  }
  // "group" is an SQL keyword but a fine table name.
  ASSERT_TRUE(session.table("group").create("g1", {{"name", "General"}}).has_value());
  EXPECT_EQ(session.table("group").count().value(), 1);
}

// LOGS consists of letters only, so it is its clash with a marker name that gets it refused, not
// its shape.
TEST(DocstoreNamesTest, NamespaceThatWouldNameALegacyFileIsRefused) {
  auto session = open_folder(testing::fresh_folder());
  ASSERT_TRUE(session.has_value());
  auto r = session->use("LOGS", "default");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, ErrorCode::invalid_argument);
}

}  // namespace
}  // namespace olv::docstore
