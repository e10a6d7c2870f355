// Document snapshots of extensions in the vector store, beside a user's
// document of the same name.
#include <gtest/gtest.h>

#include "src/extensions/commands/database/snapshot_commands.h"
#include "src/extensions/commands/tests/host_fixture.h"
#include "src/vector_db/tests/embedding_fixture.h"
#include "src/vector_db/tests/test_store.h"

namespace olv::extensions::host {
namespace {

using testing::extension;

// Registers two extensions with the same two command names over one shared in-memory store, so
// that a test can write snapshots of one document name from both sides and see whether they stay
// apart. GoogleTest builds a new fixture object for each TEST_F, and SetUp puts a new store in it,
// so chunks from one test do not reach the next.
struct SnapshotTest : ::testing::Test {
  testing::HostFixture f;
  void SetUp() override {
    f.add(extension("notes-app", {"upsert_document_snapshot", "delete_document_snapshot"}));
    f.add(extension("other", {"upsert_document_snapshot", "delete_document_snapshot"}));
    *f.ctx.state.vector_db->write() = vector_db::test::memory_store();
  }
  // The first dereference goes through the read guard and the second through the holder that SetUp
  // fills, so this may be called only after a store has been put there.
  const vector_db::VectorDB& store() { return **f.ctx.state.vector_db->read(); }
  // Each stored chunk of the name as "source/extension: content".
  std::vector<std::string> chunks(const std::string& name) {
    // Queries the chunk table directly, because the owner columns source and extensionId are what
    // the tests compare. Sorting by content gives the rows a fixed order whatever the order of
    // insertion.
    auto rows = store().db()->read()->value().table(vector_db::kChunkTable).select(
        {.where = docstore::Filter::eq("fileName", name), .order_by = {{"content", docstore::Order::asc}}});
    EXPECT_TRUE(rows) << rows.error().message;
    std::vector<std::string> out;
    for (const auto& r : *rows) {
      // A column that holds no string is shown as "-". The user's own chunk carries neither owner
      // column, so it reads "-/-: user agenda".
      out.push_back((r["source"].is_string() ? r["source"].get<std::string>() : "-") + "/" +
                    (r["extensionId"].is_string() ? r["extensionId"].get<std::string>() : "-") + ": " +
                    r["content"].get<std::string>());
    }
    return out;
  }
};

// The table fixes three rules: characters outside the accepted set become underscores, outer
// underscores and white space go, and a name without an extension gets ".txt". So "__summary__"
// gives "summary.txt", while "budget.csv" keeps its ending. A name with nothing left falls back to
// "snapshot.txt". ".." comes through unchanged here, and the upsert command is what refuses it.
TEST(SnapshotNames, Sanitised) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Meeting notes", "Meeting_notes.txt"}, {"budget.csv", "budget.csv"}, {"a/b c.md", "a_b_c.md"},
      {"__summary__", "summary.txt"},         {"\u00dcn\u00efcode", "n_code.txt"}, {"  ", "snapshot.txt"},
      {"///", "snapshot.txt"},                {" x\t", "x.txt"},                        {"..", ".."},
  };
  for (const auto& [given, name] : cases) EXPECT_EQ(sanitize_extension_document_name(given), name) << given;
}

TEST_F(SnapshotTest, UpsertAndDeleteLeaveTheUsersDocument) {
  // The user's chunk is stored under the name that "Meeting notes" sanitises to. A replace or
  // delete that matched on the file name alone would therefore remove it, and the later
  // comparisons would show the loss.
  auto user = vector_db::test::chunk("Meeting_notes.txt", "user agenda", 0);
  ASSERT_TRUE(store().insert_prepared_document_chunks("Meeting_notes.txt", {user}));

  // The whole answer is compared as text, so key order matters too. The path is built from the
  // extension id and the sanitised name, and 1200 is the chunk size used when the call gives none.
  EXPECT_EQ(f.call("notes-app", "upsert_document_snapshot", {{"documentName", "Meeting notes"}, {"content", "first"}}),
            R"({"documentName":"Meeting_notes.txt","documentPath":"extension-snapshots/notes-app/Meeting_notes.txt",)"
            R"("hiddenFromDocumentList":true,"maxChunkSize":1200,"ok":true})");
  f.call("other", "upsert_document_snapshot", {{"documentName", "Meeting notes"}, {"content", "theirs"}});
  // A name that sanitises to the same document replaces the snapshot.
  f.call("notes-app", "upsert_document_snapshot", {{"document_name", "Meeting/notes"}, {"text", "second"}});
  // "first" is gone because the slash in "Meeting/notes" also becomes an underscore, which leads
  // to the same document. That call also uses the other spellings of the arguments, document_name
  // and text. The snapshot of the other extension and the user's chunk are still there.
  EXPECT_EQ(chunks("Meeting_notes.txt"),
            (std::vector<std::string>{"extension_document_snapshot/notes-app: second",
                                      "extension_document_snapshot/other: theirs", "-/-: user agenda"}));
  // Three owners have chunks under this name, but the list shows it once, on account of the user's
  // document. Snapshots alone would not put it there, as the test with the model shows.
  auto names = store().get_document_names();
  ASSERT_TRUE(names) << names.error();
  EXPECT_EQ(*names, std::vector<std::string>{"Meeting_notes.txt"});

  // The path the upsert answered deletes it.
  EXPECT_EQ(f.call("notes-app", "delete_document_snapshot",
                   {{"documentPath", "extension-snapshots/notes-app/Meeting_notes.txt"}}),
            R"({"documentName":"Meeting_notes.txt","documentPath":"extension-snapshots/notes-app/Meeting_notes.txt","ok":true})");
  // Only the caller's snapshot goes. The extension id is part of the match, so the equally named
  // snapshot of the other extension survives.
  EXPECT_EQ(chunks("Meeting_notes.txt"),
            (std::vector<std::string>{"extension_document_snapshot/other: theirs", "-/-: user agenda"}));
  // Deleting a snapshot that was never stored succeeds, so a caller may repeat a delete without
  // checking first. The answer still carries the sanitised name, here with ".txt" added.
  EXPECT_EQ(f.call("notes-app", "delete_document_snapshot", {{"documentName", "never"}}),
            R"({"documentName":"never.txt","documentPath":"extension-snapshots/notes-app/never.txt","ok":true})");
}

TEST_F(SnapshotTest, ChunkSize) {
  // Fills in the two required arguments so that only the size varies between calls. An error
  // answer is not JSON, and with exceptions switched off the parse then yields a value that is no
  // object, which shows up as -1.
  auto size = [&](json::Value args) {
    args["documentName"] = "n";
    args["content"] = "text";
    auto text = f.call("notes-app", "upsert_document_snapshot", args);
    auto v = json::Value::parse(text, nullptr, false);
    return v.is_object() ? v["maxChunkSize"].get<int>() : -1;
  };
  // Whole numbers outside the range are clamped rather than refused: 50 is raised to 128 and
  // 100000 is lowered to 16384.
  EXPECT_EQ(size({{"maxChunkSize", 50}}), 128);
  EXPECT_EQ(size({{"maxChunkSize", 100000}}), 16384);
  EXPECT_EQ(size({{"maxChunkSize", 800}}), 800);
  EXPECT_EQ(size({{"max_chunk_size", 500}}), 500);
  // A maxChunkSize that is present but unusable, null included, leads to the default of 1200. It
  // does not fall through to max_chunk_size, or these calls would answer 500. Note that -1 also
  // gets the default and is not clamped to 128.
  for (const json::Value& v : {json::Value("800"), json::Value(800.5), json::Value(-1), json::Value(nullptr)}) {
    EXPECT_EQ(size({{"maxChunkSize", v}, {"max_chunk_size", 500}}), 1200) << v;
  }
  EXPECT_EQ(size(json::Value::object()), 1200);
}

TEST_F(SnapshotTest, Failures) {
  struct Case {
    std::string command;
    json::Value args;
    std::string answer;
  };
  // A blank documentName is not rescued by a good document_name, so the first spelling decides
  // once it is present. Empty content is still a string and passes the argument check; it fails
  // later, when the text yields no chunks, hence the longer message. Arguments that are an array
  // count as having no fields.
  const std::vector<Case> cases = {
      {"upsert_document_snapshot", {{"documentName", " "}, {"document_name", "ok"}, {"content", "c"}},
       "error: documentName is required"},
      {"upsert_document_snapshot", {{"documentName", ".."}, {"content", "c"}}, "error: documentName is required"},
      {"upsert_document_snapshot", {{"documentName", "n"}, {"content", 5}}, "error: content is required"},
      {"upsert_document_snapshot", {{"documentName", "Meeting notes"}, {"content", ""}},
       "error: replace document snapshot failed: Document extraction produced no chunks for Meeting_notes.txt"},
      {"delete_document_snapshot", {{"documentPath", " "}}, "error: documentName or documentPath is required"},
      {"delete_document_snapshot", json::Value::array(), "error: documentName or documentPath is required"},
  };
  for (const auto& c : cases) EXPECT_EQ(f.call("notes-app", c.command, c.args), c.answer) << c.args;

  // This host never gets a store. The missing name is still reported first, which shows that
  // arguments are checked before the database is looked at; only valid arguments reach the
  // database error.
  testing::HostFixture empty;
  empty.add(extension("notes-app", {"upsert_document_snapshot", "delete_document_snapshot"}));
  EXPECT_EQ(empty.call("notes-app", "upsert_document_snapshot", {{"content", "c"}}), "error: documentName is required");
  EXPECT_EQ(empty.call("notes-app", "upsert_document_snapshot", {{"documentName", "n"}, {"content", "c"}}),
            "error: vector database not initialized");
  EXPECT_EQ(empty.call("notes-app", "delete_document_snapshot", {{"documentName", "n"}}),
            "error: vector database not initialized");
}

// The store with its real embedding model (the tiny ONNX fixture) on the app
// database.
TEST(SnapshotWithModel, StoredUnderTheDocumentName) {
  testing::HostFixture f;
  // The database has to be open before the store is built, since the store is constructed from
  // app_db further down.
  f.open_app_db();
  f.add(extension("notes-app", {"upsert_document_snapshot", "delete_document_snapshot"}));
  const auto model_dir = f.dir->path() / "models";
  auto installed = vector_db::test::install_embedding_model(model_dir);
  ASSERT_TRUE(installed) << installed.error();
  // Builds the store in place inside the holder, under the write guard. The model files must
  // already be in model_dir, which is why the installation is asserted first.
  f.ctx.state.vector_db->write()->emplace(f.ctx.state.app_db, model_dir);

  EXPECT_EQ(f.call("notes-app", "upsert_document_snapshot",
                   {{"documentName", "Meeting notes"}, {"content", "# Agenda\n\nBudget review and hiring."}}),
            R"({"documentName":"Meeting_notes.txt","documentPath":"extension-snapshots/notes-app/Meeting_notes.txt",)"
            R"("hiddenFromDocumentList":true,"maxChunkSize":1200,"ok":true})");
  const auto& store = **f.ctx.state.vector_db->read();
  auto stored = store.get_document_chunks("Meeting_notes.txt");
  ASSERT_TRUE(stored) << stored.error();
  ASSERT_FALSE(stored->empty());
  // The length of the vector shows that an embedding was stored with the chunk, not just the text.
  EXPECT_EQ(stored->front().embedding.size(), 768u);
  // With no user document of this name the list is empty, although the chunks exist. The "?"
  // fallback turns a failed read into a mismatch, so an error cannot pass as an empty list.
  EXPECT_EQ(store.get_document_names().value_or(std::vector<std::string>{"?"}), std::vector<std::string>{});
  // Six characters are enough to tell success from failure here, because a failure would start
  // with "error:" instead.
  EXPECT_EQ(f.call("notes-app", "delete_document_snapshot", {{"documentName", "Meeting notes"}}).substr(0, 6), R"({"docu)");
  // The fallback holds one default chunk, so a read that fails counts as not empty and the check
  // does not pass by accident.
  EXPECT_TRUE(store.get_document_chunks("Meeting_notes.txt").value_or(std::vector<vector_db::DocumentChunk>(1)).empty());
}

}  // namespace
}  // namespace olv::extensions::host
