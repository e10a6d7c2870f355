// The key/value store of extensions through extension_invoke.
#include <gtest/gtest.h>

#include <cstdio>

#include "src/extensions/commands/tests/host_fixture.h"
#include "src/extensions/commands/storage/storage.h"

namespace olv::extensions::host {
namespace {

using testing::extension;

// Both extensions use one opened app database, so anything that keeps their keys apart must come
// from the storage commands themselves. The helpers return the raw answer text, which lets the
// tests compare the exact JSON as well as the error messages.
struct StorageTest : ::testing::Test {
  testing::HostFixture f;
  void SetUp() override {
    f.open_app_db();
    f.add(extension("notes-app", {"storage"}));
    f.add(extension("other", {"storage"}));
  }
  std::string put(const std::string& id, json::Value key, json::Value value) {
    return f.call(id, "storage_put", {{"key", std::move(key)}, {"value", std::move(value)}});
  }
  std::string get(const std::string& id, json::Value key) { return f.call(id, "storage_get", {{"key", std::move(key)}}); }
  std::string list(const std::string& id, json::Value args) { return f.call(id, "storage_list", std::move(args)); }
};

// Keys are trimmed on the way in and on lookup: the value put under " theme " is found as "theme".
// Without the same trimming on both sides, a padded key would be written to one record and read
// from another.
TEST_F(StorageTest, PutGetDeleteAndNull) {
  EXPECT_EQ(put("notes-app", " theme ", {{"dark", true}}), R"({"ok":true})");
  EXPECT_EQ(get("notes-app", "theme"), R"({"dark":true})");
  EXPECT_EQ(get("notes-app", "\u00a0theme\n"), R"({"dark":true})");  // Unicode white space trimmed
  EXPECT_EQ(put("notes-app", "theme", 7), R"({"ok":true})");     // replaces the whole value
  EXPECT_EQ(get("notes-app", "theme"), "7");
  // null is stored, and reads like a key never stored; the list tells them apart.
  EXPECT_EQ(put("notes-app", "nothing", nullptr), R"({"ok":true})");
  EXPECT_EQ(get("notes-app", "nothing"), "null");
  EXPECT_EQ(get("notes-app", "never"), "null");
  // Only the stored null appears; the key "never" does not, because reading it created nothing.
  // Entries come back sorted by key, not in the order of writing.
  EXPECT_EQ(list("notes-app", json::Value::object()), R"([{"key":"nothing","value":null},{"key":"theme","value":7}])");
  EXPECT_EQ(f.call("notes-app", "storage_delete", {{"key", "theme"}}), R"({"ok":true})");
  // The second delete finds nothing and still answers ok, so deletes can be repeated.
  EXPECT_EQ(f.call("notes-app", "storage_delete", {{"key", "theme"}}), R"({"ok":true})");
  EXPECT_EQ(get("notes-app", "theme"), "null");
}

TEST_F(StorageTest, ExtensionsAndOddKeysStayApart) {
  // Each pair is its own record whatever the key holds.
  const std::vector<std::string> keys = {"a:b", "a", "\"a\":\"b\"", "back\\slash", "\"", ":", "é/ü"};
  // Everything is written before anything is read. If two pairs shared a record, the later write
  // would replace the earlier value and the second loop would read a wrong number. Key "a" holds 1
  // for notes-app and 101 for other, so a mix-up between extensions shows as well.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(put("notes-app", keys[i], i), R"({"ok":true})");
    EXPECT_EQ(put("other", keys[i], 100 + i), R"({"ok":true})");
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(get("notes-app", keys[i]), std::to_string(i)) << keys[i];
    EXPECT_EQ(get("other", keys[i]), std::to_string(100 + i)) << keys[i];
  }
  // The id is two JSON strings joined by a colon. Quotes inside a part are escaped, so the border
  // between extension and key stays clear even for a key such as "a":"b" with its own quotes and
  // colon.
  EXPECT_EQ(storage::storage_record_id("notes-app", "theme"), R"("notes-app":"theme")");
  // Quotes, backslashes and control characters are escaped, while é and the slash stay as they
  // are. Changing this form would make records already stored under the old ids unreachable.
  EXPECT_EQ(storage::storage_record_id("x", "a\"b\\c\n\x01é/:"), "\"x\":\"a\\\"b\\\\c\\n\\u0001é/:\"");
}

TEST_F(StorageTest, ListPrefixIsExactAndOrdered) {
  // The keys are written out of order and each value equals its key, so the answers show both the
  // sorting and the pairing. "Abc" comes first because capitals sort before small letters in byte
  // order.
  for (const char* key : {"b", "abc", "Abc", "ab"}) put("notes-app", key, key);
  // This key also begins with "ab", so it would appear in the prefix lists below if they were not
  // limited to the calling extension.
  put("other", "abz", 1);
  const std::string all = R"([{"key":"Abc","value":"Abc"},{"key":"ab","value":"ab"},{"key":"abc","value":"abc"},{"key":"b","value":"b"}])";
  // "Abc" is left out, as the prefix comparison respects case.
  EXPECT_EQ(list("notes-app", {{"prefix", "ab"}}), R"([{"key":"ab","value":"ab"},{"key":"abc","value":"abc"}])");
  EXPECT_EQ(list("notes-app", {{"prefix", " ab "}}), R"([{"key":"ab","value":"ab"},{"key":"abc","value":"abc"}])");
  EXPECT_EQ(list("notes-app", {{"prefix", "a%"}}), "[]");  // no pattern characters
  EXPECT_EQ(list("notes-app", {{"prefix", "a_"}}), "[]");
  // A prefix that is null, blank or not a string means no filter and is not an error.
  for (const json::Value& p : {json::Value(nullptr), json::Value(" "), json::Value(5)}) {
    EXPECT_EQ(list("notes-app", {{"prefix", p}}), all) << p;
  }
  EXPECT_EQ(list("notes-app", json::Value::array()), all);
  // A prefix holding U+0000 compares every byte, that one too.
  using namespace std::string_literals;
  // The s suffix keeps the U+0000 in the string; a plain literal would be cut off there when
  // converted. Each value is the length of its key, so 2 and 3 in the answer prove that "k"
  // itself, of length 1, was not matched.
  for (const std::string& key : {"k"s, "k\0"s, "k\0x"s}) put("other", key, key.size());
  EXPECT_EQ(list("other", {{"prefix", "k\0"s}}), R"([{"key":"k\u0000","value":2},{"key":"k\u0000x","value":3}])");
  EXPECT_EQ(list("nobody-stored", json::Value::object()), "error: extension not found: nobody-stored");
}

TEST_F(StorageTest, ArgumentErrorsComeBeforeTheDatabase) {
  struct Case {
    std::string command;
    json::Value args;
    std::string answer;
  };
  // A key of the wrong type is treated like a missing one, and so are arguments that are no
  // object. Leaving out value is an error, in contrast to an explicit null, which is stored.
  const std::vector<Case> cases = {
      {"storage_put", {{"value", 1}}, "error: key is required"},
      {"storage_put", {{"key", 5}, {"value", 1}}, "error: key is required"},
      {"storage_put", {{"key", "  "}, {"value", 1}}, "error: key is required"},
      {"storage_put", json::Value::array({"key"}), "error: key is required"},
      {"storage_put", {{"key", "k"}}, "error: value is required"},
      {"storage_get", {{"key", 1}}, "error: key is required"},
      {"storage_delete", nullptr, "error: key is required"},
  };
  for (const auto& c : cases) EXPECT_EQ(f.call("notes-app", c.command, c.args), c.answer) << c.command << c.args;

  // On a host without a database the bad key is still the error reported. The loop then sends
  // valid arguments to every command, so that each gets as far as the database check; the list
  // command simply gets fields it has no need of.
  testing::HostFixture unopened;
  unopened.add(extension("notes-app", {"storage"}));
  EXPECT_EQ(unopened.call("notes-app", "storage_put", {{"value", 1}}), "error: key is required");
  for (const char* command : {"storage_put", "storage_get", "storage_delete", "storage_list"}) {
    EXPECT_EQ(unopened.call("notes-app", command, {{"key", "k"}, {"value", 1}}), "error: database not initialized");
  }
}

TEST_F(StorageTest, ForeignRecordUnderTheKeyIsRefused) {
  // Writes past the commands to plant a row whose id belongs to notes-app but whose extension_id
  // names another owner. The get must compare the stored owner as well as the id, otherwise it
  // would hand out the value 1.
  auto written = f.session().table("extension_storage").upsert(
      storage::storage_record_id("notes-app", "theme"),
      docstore::Document{{"extension_id", "other"}, {"key", "theme"}, {"value", 1}});
  ASSERT_TRUE(written);
  EXPECT_EQ(get("notes-app", "theme"), "error: extension storage isolation violation detected");
  // The row's id has nothing to do with the extension, yet the list finds it, so it selects by the
  // extension_id field. One row without a value fails the whole list; it is not skipped.
  ASSERT_TRUE(f.session().table("extension_storage").upsert("odd", docstore::Document{{"extension_id", "notes-app"}, {"key", "zz"}}));
  EXPECT_EQ(list("notes-app", json::Value::object()),
            "error: storage_list decode failed: missing field `value`");
}

// What the store leaves on disk is one row per pair, readable by others.
TEST_F(StorageTest, RowIsVisibleToAnotherProcess) {
  put("notes-app", "theme", "dark");
  const auto file = f.dir->path() / "store_db" / "olv_tramel_local.default.sqlite3";
  ASSERT_TRUE(std::filesystem::exists(file));
  // The lookup uses the full record id, quotes included, so it also pins the form of the key
  // column on disk.
  const std::string script = "import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); "
                             "print(c.execute('SELECT doc FROM extension_storage WHERE key=?', "
                             "('\"notes-app\":\"theme\"',)).fetchone()[0])";
  // The script contains both kinds of quotes, so it travels in an environment variable instead of
  // being quoted for the shell. Python sees the database file as argv[1] and the script as
  // argv[2], which the short -c program executes.
  const std::string command = "/usr/bin/python3 -c \"" + std::string("exec(__import__('sys').argv[2])") + "\" '" +
                              file.string() + "' \"$OLV_SCRIPT\"";
  // Must come before popen, since the child takes its environment at the moment it is started.
  setenv("OLV_SCRIPT", script.c_str(), 1);
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[512];
  while (fgets(buf, sizeof buf, pipe)) out += buf;
  // An exception in the script, for example when no row is found, makes Python exit with a status
  // other than 0, so this check fails before the output is trusted.
  EXPECT_EQ(pclose(pipe), 0);
  auto doc = json::Value::parse(out);
  EXPECT_EQ(doc["extension_id"], "notes-app");
  EXPECT_EQ(doc["key"], "theme");
  EXPECT_EQ(doc["value"], "dark");
}

}  // namespace
}  // namespace olv::extensions::host
