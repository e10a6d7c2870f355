/*
 * Covers the JSON form of a thread and the conversion between its two id styles: InterfaceThread
 * holds ids as text, StoredThread as table and key. The first tests read and write JSON through
 * read_text and to_ordered, with defaults, nulls, positional arrays and error texts. The later
 * ones convert threads in both directions and check how map_ids walks the id fields.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/json/parse.h"
#include "src/db/chat/thread_data.h"

namespace olv::db::chat {
namespace {

using docstore::RecordId;

// Parse errors and type errors come back through the same result, so a test can compare the
// message whichever stage rejected the text.
template <class T>
json::Result<T> read_text(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(value.error());
  return json::read<T>(*value);
}

TEST(ThreadDataJson, EmptyObjectIsANewThread) {
  // Missing timestamps are filled from the clock while reading. Taking the time before and after
  // gives bounds that hold even if the second changes in between.
  const std::uint64_t before = get_unix_time();
  auto thread = read_text<InterfaceThread>("{}");
  const std::uint64_t after = get_unix_time();
  ASSERT_TRUE(thread) << thread.error().message();
  EXPECT_EQ(thread->id, std::nullopt);
  EXPECT_EQ(thread->title, "No title");
  EXPECT_TRUE(thread->messages.empty());
  // The default is an empty object, which is distinct from the null that an explicit
  // `"modelSettings":null` leaves.
  EXPECT_EQ(thread->model_settings, json::Value::object());
  EXPECT_EQ(thread->settings.creativity, 10);
  EXPECT_EQ(thread->settings.system_prompt, builtin_system_prompt);
  EXPECT_GE(thread->timestamp_created, before);
  EXPECT_LE(thread->timestamp_updated, after);
  EXPECT_LE(thread->timestamp_created, thread->timestamp_updated);
  // An empty array reads the same way.
  auto from_array = read_text<StoredThread>("[]");
  ASSERT_TRUE(from_array);
  EXPECT_EQ(from_array->title, "No title");
}

TEST(ThreadDataJson, WrittenWithEveryKeyInDeclarationOrder) {
  // The snake_case `timestamp_created` is not a known key and is ignored, so the 3 is dropped and
  // the 5 under `timestampCreated` counts.
  auto thread = read_text<InterfaceThread>(R"({"title":"T","messages":[],"timestamp_created":3,
      "timestampCreated":5,"timestampUpdated":6,"settings":{"creativity":1,"systemPrompt":"p"}})");
  ASSERT_TRUE(thread) << thread.error().message();
  // The output follows the declaration, not the input, where the title came first. Absent ids are
  // written as null here, whereas the store document leaves their keys out.
  EXPECT_EQ(json::dump(json::to_ordered(*thread)),
            R"({"id":null,"timestampCreated":5,"timestampUpdated":6,"messages":[],"title":"T","modelSettings":{},)"
            R"("settings":{"creativity":1,"systemPrompt":"p"},"originalAgentId":null,"files":[],"workspaceId":null,)"
            R"("groupIds":[],"parentThreadId":null,"preferredLanguage":null,"extensionContext":null})");
}

TEST(ThreadDataJson, NullsAndArrays) {
  auto thread = read_text<InterfaceThread>(R"({"modelSettings":null,"extensionContext":null})");
  ASSERT_TRUE(thread);
  // The model settings are themselves a JSON value, so null is kept as a value; for the optional
  // extension context the same null means absent.
  EXPECT_TRUE(thread->model_settings.is_null());
  EXPECT_EQ(thread->extension_context, std::nullopt);

  // An array is read by position: null is the id, 5 and 6 are the timestamps, and the fields past
  // its end take their defaults.
  auto short_array = read_text<InterfaceThread>("[null,5,6]");
  ASSERT_TRUE(short_array);
  EXPECT_EQ(short_array->timestamp_created, 5u);
  EXPECT_EQ(short_array->timestamp_updated, 6u);
  EXPECT_EQ(short_array->title, "No title");

  struct Row {
    const char* input;
    const char* expected;
  };
  // The first row has fifteen elements for fourteen fields, so the trailing 0 is one too many. The
  // last row shows that the defaults of a thread do not reach into its settings: an object given
  // there has to name the system prompt.
  const Row rows[] = {
      {R"([null,5,6,[],"t",{},{"creativity":1,"systemPrompt":""},null,[],null,[],null,null,null,0])",
       "invalid length 15, expected fewer elements in array"},
      {R"("x")", "invalid type: string \"x\", expected struct ThreadData"},
      {R"({"title":5})", "invalid type: integer `5`, expected a string"},
      {R"({"timestampCreated":-5})", "invalid value: integer `-5`, expected u64"},
      {R"({"groupIds":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"settings":{"creativity":1}})", "missing field `systemPrompt`"},
  };
  for (const auto& row : rows) {
    auto r = read_text<InterfaceThread>(row.input);
    ASSERT_FALSE(r) << row.input;
    EXPECT_EQ(r.error().message(), row.expected);
  }
}

// This form differs from the store document, where the same id is the text "thread:k1". Here ids
// are written as objects and such text is refused.
TEST(ThreadDataJson, StoredFormIdsAreRecordIdObjects) {
  StoredThread thread;
  thread.id = RecordId{"thread", "k1"};
  thread.group_ids = {RecordId{"group", "g1"}};
  const std::string text = json::dump(json::to_ordered(thread));
  EXPECT_NE(text.find(R"("id":{"table":"thread","key":{"String":"k1"}})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("groupIds":[{"table":"group","key":{"String":"g1"}}])"), std::string::npos) << text;

  auto back = read_text<StoredThread>(text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, thread);
  // The two-element array form of a record id reads the same.
  auto pair = read_text<StoredThread>(R"({"id":["thread",{"String":"k1"}]})");
  ASSERT_TRUE(pair) << pair.error().message();
  EXPECT_EQ(pair->id, (RecordId{"thread", "k1"}));
  // Plain text is not a stored id.
  auto plain = read_text<StoredThread>(R"({"id":"thread:k1"})");
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().message(), "invalid type: string \"thread:k1\", expected struct RecordId");
}

// Surrounding blanks are trimmed and each field supplies a default table. A colon with nothing on
// one side does not name a table, so ":k1" becomes the whole key in `thread`, whereas
// record_id_from_json splits it into an empty table and `k1`. Blank text gives no id at all.
TEST(ThreadIdConversion, TextIdsToRecordIds) {
  struct Case {
    const char* text;
    std::optional<RecordId> expected;
  };
  const Case cases[] = {
      {"k1", RecordId{"thread", "k1"}},
      {"thread:k1", RecordId{"thread", "k1"}},
      {" k1 ", RecordId{"thread", "k1"}},
      {"agent:x", RecordId{"agent", "x"}},
      {":k1", RecordId{"thread", ":k1"}},
      {"k1:", RecordId{"thread", "k1:"}},
      {"a:b:c", RecordId{"a", "b:c"}},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) {
    InterfaceThread thread;
    thread.id = c.text;
    // Both fields default to the table `thread`, so one expected value serves for the two.
    thread.parent_thread_id = c.text;
    StoredThread stored = to_record_id_form(thread);
    EXPECT_EQ(stored.id, c.expected) << '"' << c.text << '"';
    EXPECT_EQ(stored.parent_thread_id, c.expected) << '"' << c.text << '"';
  }

  InterfaceThread thread;
  thread.original_agent_id = "a1";
  thread.workspace_id = "w1";
  // The empty entry is dropped, not kept as an empty id: three texts give two group ids.
  thread.group_ids = {"", "g1", " group:g2 "};
  thread.title = "kept";
  StoredThread stored = to_record_id_form(thread);
  EXPECT_EQ(stored.original_agent_id, (RecordId{"agent", "a1"}));
  EXPECT_EQ(stored.workspace_id, (RecordId{"workspace", "w1"}));
  EXPECT_EQ(stored.group_ids, (std::vector<RecordId>{{"group", "g1"}, {"group", "g2"}}));
  EXPECT_EQ(stored.title, "kept");
  EXPECT_EQ(stored.id, std::nullopt);
}

TEST(ThreadIdConversion, RecordIdsToTextDropTheTable) {
  StoredThread stored;
  stored.id = RecordId{"thread", "k1"};
  stored.parent_thread_id = RecordId{"other", "k2"};
  stored.group_ids = {{"group", "g1"}, {"elsewhere", "g2"}};
  // The message has no ids to convert and is there to show that the rest of the thread is carried
  // over unchanged.
  stored.messages.push_back(Message{{Text{"hi"}}, "user", std::nullopt, std::int8_t{1}, {}});
  InterfaceThread text = to_text_id_form(stored);
  EXPECT_EQ(text.id, "k1");
  EXPECT_EQ(text.parent_thread_id, "k2");
  EXPECT_EQ(text.group_ids, (std::vector<std::string>{"g1", "g2"}));
  EXPECT_EQ(text.messages, stored.messages);
  EXPECT_EQ(text.timestamp_created, stored.timestamp_created);
  // Back again, the other table is lost: the field's own table is used.
  EXPECT_EQ(to_record_id_form(text).parent_thread_id, (RecordId{"thread", "k2"}));
}

TEST(ThreadIdConversion, MapIdsVisitsFieldsInOrder) {
  InterfaceThread thread;
  thread.id = "i";
  thread.workspace_id = "w";
  thread.group_ids = {"g1", "g2"};
  thread.parent_thread_id = "p";
  std::vector<std::pair<IdField, std::string>> seen;
  // The callback sees each id that is set, in field order, with group ids one at a time. Returning
  // nothing for "g1" removes it from the list, so one group is left, while "g2" is replaced by
  // "g2!".
  auto mapped = map_ids<std::string>(thread, [&](IdField field, std::string id) -> std::optional<std::string> {
    seen.emplace_back(field, id);
    if (id == "g1") return std::nullopt;
    return id + "!";
  });
  const std::vector<std::pair<IdField, std::string>> expected = {
      {IdField::id, "i"}, {IdField::workspace_id, "w"}, {IdField::group_id, "g1"},
      {IdField::group_id, "g2"}, {IdField::parent_thread_id, "p"}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(mapped.group_ids, std::vector<std::string>{"g2!"});
  // The agent id was never set, so the callback is not called for it and it stays empty.
  EXPECT_EQ(mapped.original_agent_id, std::nullopt);
}

}  // namespace
}  // namespace olv::db::chat
