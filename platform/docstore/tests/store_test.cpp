/*
 * Exercises the docstore from the outside: records are written and read through Table handles
 * taken from a Session, on in-memory stores and on folders of SQLite files. The table tests pin
 * down what create, upsert, merge, remove and the text calls answer for present, absent and
 * refused input, and which error code each refusal carries. The folder tests cover file names,
 * reopening and several processes starting on one store. The session tests show that the namespace
 * and database selection belongs to each Session copy, while the data belongs to the store behind
 * it.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "platform/docstore/legacy_markers.h"
#include "platform/docstore/tests/test_support.h"

namespace olv::docstore {
namespace {

using testing::fresh_folder;
using testing::open_test_memory;
using testing::open_test_store;

TEST(DocstoreStoreTest, RecordsRoundTripWithTheirId) {
  Session s = open_test_memory();
  Table users = s.table("user");

  auto created = users.create("abc", {{"email", "a@example.com"}, {"age", 7}});
  ASSERT_TRUE(created.has_value()) << created.error().message;
  // Comparing the dump also fixes the field order: id first, then the fields in the order they
  // were given.
  EXPECT_EQ(created->dump(), R"({"id":"user:abc","email":"a@example.com","age":7})");

  auto got = users.get("abc");
  ASSERT_TRUE(got.has_value());
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ(**got, *created);
  // A missing key in an existing table is a success holding nullopt, not an error; only a missing
  // table makes get fail.
  EXPECT_EQ(users.get("other").value(), std::nullopt);

  auto again = users.create("abc", {{"email", "b@example.com"}});
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().code, ErrorCode::record_exists);
  // The refused create must not have touched the record already there.
  EXPECT_EQ(users.get("abc").value()->at("email"), "a@example.com");

  // A record read back can be written back as it is; an id naming another record fails.
  Document read = **users.get("abc");
  // The document still carries its own id, "user:abc", which upsert accepts because it matches the
  // key being written.
  read["age"] = 8;
  ASSERT_TRUE(users.upsert("abc", read).has_value());
  auto wrong = users.upsert("abc", {{"id", "user:xyz"}});
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().code, ErrorCode::invalid_argument);
  EXPECT_EQ(users.get("abc").value()->at("age"), 8);

  EXPECT_FALSE(users.create("x", Document::array({1, 2})).has_value());  // content must be an object
}

TEST(DocstoreStoreTest, UpsertReplacesWholeContentAndMergeSetsFields) {
  Session s = open_test_memory();
  Table settings = s.table("settings");

  // The first write also creates the table; its content must survive that.
  ASSERT_TRUE(settings.upsert("settings", {{"json", {{"a", 1}}}}).has_value());
  EXPECT_EQ(settings.get("settings").value()->dump(), R"({"id":"settings:settings","json":{"a":1}})");
  // The field "a" inside "json" disappears, since upsert puts the new content in place of the old
  // and does not combine the two.
  ASSERT_TRUE(settings.upsert("settings", {{"json", {{"b", 2}}}}).has_value());
  EXPECT_EQ(settings.get("settings").value()->dump(), R"({"id":"settings:settings","json":{"b":2}})");

  // A null given to merge is stored as a value and does not delete the field, so "extra" shows up
  // as null; fields not named, such as "json", stay as they are.
  auto merged = settings.merge("settings", {{"extra", nullptr}, {"flag", true}});
  ASSERT_TRUE(merged.has_value()) << merged.error().message;
  EXPECT_EQ((*merged)->dump(), R"({"id":"settings:settings","json":{"b":2},"extra":null,"flag":true})");
  EXPECT_EQ(settings.get("settings").value(), *merged);

  // Merging into an absent key answers nullopt and creates nothing, which the next get confirms.
  EXPECT_EQ(settings.merge("nobody", {{"x", 1}}).value(), std::nullopt);
  EXPECT_FALSE(settings.get("nobody").value().has_value());

  // The value tells whether a record was there to remove, so the second call succeeds with false.
  EXPECT_EQ(settings.remove("settings").value(), true);
  EXPECT_EQ(settings.remove("settings").value(), false);
}

TEST(DocstoreStoreTest, CreateWithoutKeyUsesContentIdOrANewKey) {
  Session s = open_test_memory();
  // Without a key argument, the id in the content decides the key; it is written with its table
  // name, as "tool:web".
  auto named = s.table("tool").create({{"id", "tool:web"}, {"name", "Web"}});
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(named->at("id"), "tool:web");

  auto fresh = s.table("tool").create({{"name", "Other"}});
  ASSERT_TRUE(fresh.has_value());
  // The new id is parsed back to obtain the bare key, because get takes the key without the table
  // prefix.
  auto id = RecordId::parse(fresh->at("id").get<std::string>());
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->table, "tool");
  EXPECT_EQ(id->key.size(), 20u);
  EXPECT_EQ(s.table("tool").get(id->key).value()->at("name"), "Other");
}

TEST(DocstoreStoreTest, CreateFromTextStoresTheTextAsARecord) {
  Session s = open_test_memory();
  auto id = s.table("row").create_text(R"( {"url":"http://d/","n":[1,{"a":null}]} )");
  ASSERT_TRUE(id.has_value()) << id.error().message;
  auto parsed = RecordId::parse(*id);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->table, "row");
  auto rows = s.table("row").select({.where = Filter::eq("url", "http://d/")});
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 1u);
  // The document from select is parsed, so the outer spaces are gone and the id stands in front;
  // select_text below gives the spaces back and passes the key separately.
  EXPECT_EQ(rows->front().dump(), R"({"id":")" + *id + R"(","url":"http://d/","n":[1,{"a":null}]})");

  // Empty text, an array, a bare string and an object without its closing brace: create_text takes
  // only one complete JSON object.
  for (const char* bad : {"", "[1]", "\"x\"", "{\"a\":1"}) {
    auto refused = s.table("row").create_text(bad);
    ASSERT_FALSE(refused.has_value()) << bad;
    EXPECT_EQ(refused.error().code, ErrorCode::invalid_argument);
  }
  // A handle that names a vector field refuses text even when the object is empty, so the refusal
  // does not depend on what the text contains.
  EXPECT_FALSE(s.table("vec", {.vector_field = "v"}).create_text("{}").has_value());
  // Still one row: none of the refused texts left anything behind in this table.
  EXPECT_EQ(s.table("row").count().value(), 1);

  // Read back as stored: the text as it was given, under the record's key.
  ASSERT_TRUE(s.table("row").create_text(R"({"url":"http://e/"})"));
  std::vector<std::pair<std::string, std::string>> texts;
  // Two rows exist by now, so getting a single text shows that the filter is applied to text reads
  // too.
  auto read = s.table("row").select_text({.where = Filter::eq("url", "http://d/")},
                                         [&](std::string_view key, std::string_view text) {
                                           texts.emplace_back(key, text);
                                           return true;
                                         });
  ASSERT_TRUE(read.has_value()) << read.error().message;
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts.front().first, parsed->key);
  EXPECT_EQ(texts.front().second, R"( {"url":"http://d/","n":[1,{"a":null}]} )");
}

TEST(DocstoreStoreTest, NeverWrittenTableDoesNotExistUntilDefinedOrWritten) {
  Session s = open_test_memory();
  Table settings = s.table("settings");
  const std::string missing = "The table 'settings' does not exist";

  auto got = settings.get("settings");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().code, ErrorCode::table_missing);
  EXPECT_EQ(got.error().message, missing);
  // Every kind of access gives the same message for a table that was never written, including the
  // removals and the merge, which therefore do not create it as a side effect.
  EXPECT_EQ(settings.select().error().message, missing);
  EXPECT_EQ(settings.count().error().message, missing);
  EXPECT_EQ(settings.remove("settings").error().message, missing);
  EXPECT_EQ(settings.merge("settings", Document::object()).error().message, missing);
  EXPECT_EQ(settings.remove_where(Filter::eq("a", 1)).error().message, missing);

  // Definitions are idempotent, like a schema run at every start.
  ASSERT_TRUE(s.table("thread").define().has_value());
  ASSERT_TRUE(s.table("thread").define().has_value());
  ASSERT_TRUE(s.table("thread").define_index("created_at", {"timestampCreated"}).has_value());
  ASSERT_TRUE(s.table("thread").define_index("created_at", {"timestampCreated"}).has_value());
  ASSERT_TRUE(s.table("thread").define_index("unique_id", {"id"}, true).has_value());
  // A table that is defined but empty reads as zero records, no longer as a missing table.
  EXPECT_EQ(s.table("thread").select().value().size(), 0u);

  // Writing is the other way for a table to come into being: no define call comes before this
  // upsert.
  ASSERT_TRUE(settings.upsert("settings", {{"json", nullptr}}).has_value());
  EXPECT_EQ(settings.count().value(), 1);
}

TEST(DocstoreStoreTest, UniqueIndexRefusesADuplicate) {
  Session s = open_test_memory();
  Table users = s.table("user");
  ASSERT_TRUE(users.define_index("email", {"email"}, true).has_value());
  ASSERT_TRUE(users.create("a", {{"email", "x@example.com"}}).has_value());
  ASSERT_TRUE(users.create("b", Document::object()).has_value());  // absent fields never collide
  ASSERT_TRUE(users.create("c", Document::object()).has_value());
  auto dup = users.create("d", {{"email", "x@example.com"}});
  ASSERT_FALSE(dup.has_value());
  // A clash on an index is reported as storage, unlike a clash on the record key, which gives
  // record_exists, so callers can tell the two apart.
  EXPECT_EQ(dup.error().code, ErrorCode::storage);
  // a, b and c are there; the refused d is not.
  EXPECT_EQ(users.count().value(), 3);
  // Once dropped (twice: a schema run at every start), the index refuses nothing.
  ASSERT_TRUE(users.drop_index("email").has_value());
  ASSERT_TRUE(users.drop_index("email").has_value());
  EXPECT_TRUE(users.create("d", {{"email", "x@example.com"}}).has_value());
}

TEST(DocstoreStoreTest, StoreFolderHoldsNoLegacyMarkerNames) {
  namespace fs = std::filesystem;
  const fs::path folder = fresh_folder();
  {
    Session s = open_test_store(folder);
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(s.table("thread").create("t" + std::to_string(i), {{"n", i}}).has_value());
    // The transaction is left open across the next checks, so that they see the folder with a
    // write still in progress.
    auto tx = s.begin();
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(tx->table("agent").create("a", Document::object()).has_value());
    // Checked while the write-ahead log and its index exist.
    EXPECT_TRUE(fs::exists(folder / "test.default.sqlite3-wal"));
    EXPECT_EQ(has_legacy_markers(folder), false);
    ASSERT_TRUE(tx->commit().has_value());

    Session other = s.new_session();
    // Selecting another namespace on the same store leads to a second database file in the same
    // folder, so the names of both files are covered by the loop below.
    ASSERT_TRUE(other.use("olv_tramel_local", "default").has_value());
    ASSERT_TRUE(other.table("settings").upsert("settings", Document::object()).has_value());
    EXPECT_EQ(has_legacy_markers(folder), false);
    for (const auto& entry : fs::directory_iterator(folder))
      EXPECT_FALSE(is_legacy_marker(entry.path().filename().string())) << entry.path();
  }
  // Both sessions and the transaction have gone out of scope here, so this looks at the folder
  // again in its closed state. The files are named namespace, database, then sqlite3, joined by
  // dots.
  EXPECT_EQ(has_legacy_markers(folder), false);
  EXPECT_TRUE(fs::exists(folder / "test.default.sqlite3"));
  EXPECT_TRUE(fs::exists(folder / "olv_tramel_local.default.sqlite3"));
}

TEST(DocstoreStoreTest, FolderStoreKeepsRecordsAcrossOpenings) {
  const auto folder = fresh_folder();
  {
    Session s = open_test_store(folder);
    // The inner block ends the first session before the folder is opened again, so the record has
    // to come from disk.
    ASSERT_TRUE(s.table("group").create("g", {{"name", "General"}}).has_value());
  }
  Session s = open_test_store(folder);
  EXPECT_EQ(s.table("group").get("g").value()->at("name"), "General");
}

TEST(DocstoreStoreTest, ProcessesOpeningOneNewStoreAtOnceAllWrite) {
  // Several processes started together on a fresh folder (two starts of the
  // application on one data folder) each open the new file and write.
  const auto base = fresh_folder();
  // Whether the processes really collide depends on timing, so the start is repeated forty times,
  // each on a folder of its own that has not been opened before.
  for (int round = 0; round < 40; ++round) {
    const auto folder = base / std::to_string(round);
    std::vector<pid_t> children;
    for (int n = 0; n < 4; ++n) {
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      // The child reports only through its exit status, because a test assertion failing here
      // would be recorded in the child's copy of the process and never reach the parent. It leaves
      // with _exit so that it neither runs on into the rest of the test nor flushes output buffers
      // copied from the parent.
      if (pid == 0) {
        auto session = open_folder(folder);
        const bool wrote = session && session->use("test", "default") &&
                           session->table("t").create("k" + std::to_string(n), {{"n", n}});
        ::_exit(wrote ? 0 : 1);
      }
      children.push_back(pid);
    }
    // All children are waited for before counting, so the four keys k0 to k3 must be complete by
    // then. A child killed by a signal also counts as a failure, since WIFEXITED is false for it.
    for (pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
    }
    EXPECT_EQ(open_test_store(folder).table("t").count().value(), 4) << "round " << round;
    // EXPECT failures do not end the test, so this stops after the first bad round instead of
    // repeating the same errors.
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(DocstoreStoreTest, OpeningAFileAsStoreFolderFails) {
  const auto folder = fresh_folder();
  // fresh_folder only returns a path and creates its parent, so the folder must be made here
  // before a file can be written into it.
  std::filesystem::create_directories(folder);
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the open below.
  std::ofstream(folder / "store_db") << "x";
  auto s = open_folder(folder / "store_db");
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().code, ErrorCode::storage);
}

TEST(DocstoreSessionTest, SelectionIsPerSessionAndNamespacesAreSeparate) {
  auto opened = open_folder(fresh_folder());
  ASSERT_TRUE(opened.has_value());
  Session root = *opened;

  // No namespace or database has been chosen yet, so table access fails with invalid_argument, not
  // with table_missing, and no transaction can begin either.
  auto none = root.table("user").get("a");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().code, ErrorCode::invalid_argument);
  EXPECT_FALSE(root.begin().has_value());

  Session app = root;
  ASSERT_TRUE(app.use("olv_tramel_local", "default").has_value());
  Session dash = app;  // a copy starts with the same selection ...
  EXPECT_EQ(dash.ns(), "olv_tramel_local");
  ASSERT_TRUE(dash.use_ns("dashboard").has_value());  // ... and changes it alone
  EXPECT_EQ(app.ns(), "olv_tramel_local");
  EXPECT_EQ(root.ns(), "");

  // The same table and key are used in both namespaces; were they shared, the second create would
  // fail with record_exists.
  ASSERT_TRUE(app.table("agent").create("a", {{"where", "app"}}).has_value());
  ASSERT_TRUE(dash.table("agent").create("a", {{"where", "dashboard"}}).has_value());
  EXPECT_EQ(app.table("agent").get("a").value()->at("where"), "app");
  EXPECT_EQ(dash.table("agent").get("a").value()->at("where"), "dashboard");

  Session other_db = dash;
  ASSERT_TRUE(other_db.use_db("second").has_value());
  // A different database in the same namespace starts without the tables of the first.
  EXPECT_EQ(other_db.table("agent").get("a").error().code, ErrorCode::table_missing);
}

TEST(DocstoreSessionTest, NewSessionKeepsSelectionUnderANewId) {
  Session a = open_test_memory();
  Session b = a.new_session();
  Session c = a.new_session();
  EXPECT_EQ(b.ns(), "test");
  EXPECT_EQ(b.db(), "default");
  EXPECT_NE(a.id(), b.id());
  EXPECT_NE(b.id(), c.id());
  // An id is a UUID in text form: 32 hex digits and 4 dashes. With groups of 8 and 4 digits, each
  // followed by a dash, index 14 is the first digit of the third group, which holds the version.
  EXPECT_EQ(b.id().size(), 36u);
  EXPECT_EQ(b.id()[14], '4');  // version 4

  ASSERT_TRUE(a.table("thread").create("t", Document::object()).has_value());
  EXPECT_TRUE(b.table("thread").get("t").value().has_value());  // the same store
}

TEST(DocstoreSessionTest, InMemoryStoresAreSeparate) {
  Session a = open_test_memory();
  Session b = open_test_memory();
  ASSERT_TRUE(a.table("thread").create("t", Document::object()).has_value());
  // The error is a missing table and not merely a missing record, so b does not even see that a
  // created "thread".
  EXPECT_EQ(b.table("thread").get("t").error().code, ErrorCode::table_missing);
}

}  // namespace
}  // namespace olv::docstore
