/*
 * Pins how record ids and whole threads become store documents and come back. Ids are checked
 * alone first, from loose JSON shapes to a table and key, then as fields of a document. The thread
 * tests go through into_value and from_value in memory, then through a real table with
 * upsert_thread, which also has to refuse ids that do not belong there.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/docstore/session.h"
#include "platform/json/parse.h"
#include "src/db/chat/record_id_json.h"
#include "src/db/chat/stored_thread.h"

namespace olv::db::chat {
namespace {

using docstore::Document;
using docstore::RecordId;

// Takes the value without a check, so the literals passed in have to be valid JSON.
json::Value parse(std::string_view text) { return json::parse(text).value(); }

// Text is split at its first colon and needs one: "a:b:c" gives table `a` and key `b:c`, while
// "k1" gives nothing because no default table is filled in here. An empty side is kept, so ":k1"
// has an empty table. In an object the table may stand under `tb` or `table` and the key under
// `id` or `key`; a candidate of the wrong type is passed over for the other, as with `"tb":5`
// beside a usable `table`.
TEST(RecordIdFromJson, AcceptedShapes) {
  struct Case {
    const char* input;
    std::optional<RecordId> expected;
  };
  const Case cases[] = {
      {R"("thread:k1")", RecordId{"thread", "k1"}},
      {R"("a:b:c")", RecordId{"a", "b:c"}},
      {R"("k1")", std::nullopt},
      {R"(":k1")", RecordId{"", "k1"}},
      {R"("k1:")", RecordId{"k1", ""}},
      {R"({"table":"thread","key":{"String":"k1"}})", RecordId{"thread", "k1"}},
      {R"({"tb":"thread","id":"k1"})", RecordId{"thread", "k1"}},
      {R"({"tb":5,"table":"thread","key":"k1"})", RecordId{"thread", "k1"}},
      {R"({"table":"thread","id":{"id":"k1"}})", RecordId{"thread", "k1"}},
      {R"({"table":"thread","id":5,"key":{"id":"k2"}})", RecordId{"thread", "k2"}},
      {R"({"table":"thread"})", std::nullopt},
      {R"({"tb":"thread","key":5})", std::nullopt},
      {R"({"key":"k1"})", std::nullopt},
      {"null", std::nullopt},
      {"5", std::nullopt},
      {R"(["thread","k1"])", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(record_id_from_json(parse(c.input)), c.expected) << c.input;
}

TEST(RecordIdFields, NormalizeAndUpsert) {
  json::Value v = parse(R"({"a":"thread:k1","b":"k1","c":null,"d":{"table":"t","key":{"String":"x"}}})");
  // Only fields that hold a readable id change. "thread:k1" becomes an object, "k1" has no table
  // and stays text, null stays null, and the missing field is not added.
  for (const char* field : {"a", "b", "c", "d", "missing"}) normalize_record_id_field(v, field);
  EXPECT_EQ(json::dump(v), R"({"a":{"key":{"String":"k1"},"table":"thread"},"b":"k1","c":null,)"
                           R"("d":{"key":{"String":"x"},"table":"t"}})");
  json::Value not_object = parse(R"("thread:k1")");
  // A value that is not an object has no fields, so it has to come back untouched even though its
  // text would read as an id.
  normalize_record_id_field(not_object, "a");
  EXPECT_EQ(not_object, "thread:k1");

  Document doc = Document::object();
  doc["f"] = 1;
  upsert_record_id_field(doc, "f", RecordId{"group", "g"});
  EXPECT_EQ(doc["f"], "group:g");
  // No id means the key is removed rather than set to null, and removing a key that is not there
  // does nothing; the document therefore ends up empty.
  upsert_record_id_field(doc, "f", std::nullopt);
  upsert_record_id_field(doc, "absent", std::nullopt);
  EXPECT_EQ(doc, Document::object());
}

// Leaves the agent and workspace ids unset, so that the tests see both present and absent ids.
StoredThread sample_thread() {
  StoredThread t;
  t.id = RecordId{"thread", "k1"};
  t.parent_thread_id = RecordId{"thread", "p1"};
  t.group_ids = {{"group", "g1"}, {"group", "g2"}};
  return t;
}

TEST(StoredThreadValue, IdsAreRecordIdValuesAndAbsentIdsHaveNoKey) {
  Document value = into_value(sample_thread());
  EXPECT_EQ(value["id"], "thread:k1");
  EXPECT_EQ(value["parentThreadId"], "thread:p1");
  EXPECT_FALSE(value.contains("originalAgentId"));
  EXPECT_FALSE(value.contains("workspaceId"));
  EXPECT_EQ(value["groupIds"], (Document{"group:g1", "group:g2"}));
  // Absent ids lose their key, but other optional fields stay in the document as null.
  EXPECT_TRUE(value["preferredLanguage"].is_null());
  EXPECT_TRUE(value["extensionContext"].is_null());
  EXPECT_EQ(value["title"], "No title");
}

TEST(StoredThreadValue, ReadBackAndFailures) {
  auto back = from_value(into_value(sample_thread()));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, sample_thread());

  // Keys left out of a document take their defaults, so a document with nothing but an empty group
  // list still reads as a thread.
  auto empty_groups = from_value(Document::parse(R"({"groupIds":[]})"));
  ASSERT_TRUE(empty_groups);
  EXPECT_TRUE(empty_groups->group_ids.empty());
  EXPECT_EQ(empty_groups->id, std::nullopt);
  EXPECT_EQ(empty_groups->title, "No title");

  // Inside a stored thread an id without a table is an error, not a key for the field's usual
  // table; "g1" fails where "group:g1" would be read.
  auto plain_group = from_value(Document::parse(R"({"groupIds":["g1"]})"));
  ASSERT_FALSE(plain_group);
  EXPECT_EQ(plain_group.error().message(), "invalid type: string \"g1\", expected struct RecordId");
  auto plain_id = from_value(Document::parse(R"({"workspaceId":"w1"})"));
  ASSERT_FALSE(plain_id);
  EXPECT_EQ(plain_id.error().message(), "invalid type: string \"w1\", expected struct RecordId");
}

TEST(StoredThreadValue, RoundTripThroughTheStore) {
  auto session = docstore::open_memory();
  ASSERT_TRUE(session);
  ASSERT_TRUE(session->use("olv", "app"));
  auto table = session->table("thread");

  // Every field gets a value here, so one that is lost on the way to the store or back shows up in
  // the final comparison. The repeated file name and the unsorted group ids catch a list that is
  // deduplicated or reordered.
  StoredThread t;
  t.id = RecordId{"thread", "Ab3xYz0123456789"};
  t.timestamp_created = 1700000000;
  t.timestamp_updated = 1700000001;
  t.title = "Trip";
  t.model_settings = json::Value{{"temperature", 0.5}, {"nested", {1, "two", nullptr}}};
  t.settings = ThreadSettings{42, "Be brief. {{ detected_language }}"};
  t.original_agent_id = RecordId{"agent", "a1B2"};
  t.files = {"notes.pdf", "notes.pdf"};
  t.workspace_id = RecordId{"workspace", "w9"};
  t.group_ids = {{"group", "zz1"}, {"group", "aa2"}};
  t.parent_thread_id = RecordId{"thread", "p4rent"};
  t.preferred_language = "de";
  t.extension_context = json::Value{{"ext", "x"}};
  // Between them the two messages cover set and unset optional fields, a negative number, and
  // text, image, reasoning and tool call parts.
  t.messages.push_back(Message{{Text{"Hallo"}, Image{"AA==", "image/png", std::nullopt}}, "user", "agent", std::int8_t{-3},
                               {Source{"notes.pdf", "passage"}}});
  t.messages.push_back(Message{{Reasoning{"hm"},
                                ToolCall{ToolCallInfo{"calc", json::Value{{"x", 1}}, json::Value(2),
                                                      ToolCallStatus::completed}}},
                               "assistant", std::nullopt, std::nullopt, {}});
  ASSERT_TRUE(upsert_thread(table, t));

  // The lookup uses the key alone, since the table handle already stands for `thread`.
  auto stored = table.get("Ab3xYz0123456789");
  ASSERT_TRUE(stored && *stored);
  auto back = from_value(**stored);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, t);
}

TEST(StoredThreadValue, ThreadTableTakesOnlyItsOwnIds) {
  auto session = docstore::open_memory();
  ASSERT_TRUE(session);
  ASSERT_TRUE(session->use("olv", "app"));
  auto table = session->table("thread");

  // An id from the interface that names another table keeps that table...
  InterfaceThread from_ui;
  // This is the id under which the settings document is stored, so following the id's own table on
  // a write would put a thread in its place.
  from_ui.id = "settings:settings";
  StoredThread t = to_record_id_form(from_ui);
  ASSERT_EQ(t.id, (RecordId{"settings", "settings"}));
  // ...and is refused where the thread is written.
  auto refused = upsert_thread(table, t);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, docstore::ErrorCode::invalid_argument);
  EXPECT_EQ(refused.error().message, "The thread id 'settings:settings' does not name the table 'thread'");
  // Tests the outer result: the read itself has to fail, which differs from a read that works and
  // finds no record. A thread written to that table would make it succeed.
  EXPECT_FALSE(session->table("settings").get("settings").has_value());

  auto without_id = upsert_thread(table, StoredThread{});
  ASSERT_FALSE(without_id);
  EXPECT_EQ(without_id.error().message, "A thread needs an id to be stored in the table 'thread'");

  // Without a table in the text the id falls back to `thread`, so the same call is now accepted.
  from_ui.id = "k1";
  ASSERT_TRUE(upsert_thread(table, to_record_id_form(from_ui)));
}

}  // namespace
}  // namespace olv::db::chat
