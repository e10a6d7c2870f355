// The thread commands through the dispatcher on a headless core with its own
// data folder: creation, listing and filters, lookup, saving with the merged
// contents and the fields a save never changes, deletion, subthreads and the
// text-only copy.

#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "platform/json/parse.h"
#include "platform/json/write.h"
#include "src/app/headless.h"
#include "src/commands/chat_commands.h"
#include "src/db/app_db.h"
#include "src/db/chat/stored_thread.h"
#include "tools/testing/temp_dir.h"

namespace olv::commands {
namespace {

namespace fs = std::filesystem;
using json::Value;

// Runs the commands against a core of its own for each test. Two ways of calling are used
// throughout: ok() for answers that are looked into field by field, call() where the exact text
// matters, errors included.
class ThreadCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(OLV_TEST_TMP);
    auto dir = test::TempDir::create(OLV_TEST_TMP, "thread-commands");
    ASSERT_TRUE(dir) << dir.error();
    dir_.emplace(std::move(*dir));
    // The core's data goes into a subfolder, which leaves room beside it for the further cores
    // that some tests start.
    auto core = app::HeadlessCore::start(dir_->path() / "data");
    ASSERT_TRUE(core) << core.error();
    core_ = std::move(*core);
  }

  // The answer of a call that must succeed, as the interface reads its text.
  Value ok(std::string name, Value args = Value::object()) {
    // The name is copied because the failure text needs it after the call.
    auto out = core_->call(name, std::move(args));
    EXPECT_TRUE(out.ok) << name << ": " << json::dump(out.value);
    // The answer is written out and parsed again, so tests see what survives as text. Text that
    // didn't parse would come back as null and fail the comparison that follows. Tests that care
    // about the order of keys use the raw answer instead.
    return json::parse(json::dump(out.value)).value_or(Value());
  }
  // "ok <json>" or "err <json>".
  std::string call(std::string name, Value args = Value::object()) {
    auto out = core_->call(std::move(name), std::move(args));
    return (out.ok ? "ok " : "err ") + json::dump(out.value);
  }

  static Value text(std::string s) { return {{"type", "text"}, {"content", std::move(s)}}; }
  static Value reasoning(std::string s) { return {{"type", "reasoning"}, {"content", std::move(s)}}; }
  // An image without a file name is written back with "fileName": null.
  static Value image() {
    // The null is spelled out so that an image compares equal after a save and a load.
    return {{"type", "image"}, {"base64Data", "AAAA"}, {"mediaType", "image/png"}, {"fileName", nullptr}};
  }
  // The content is passed as given, whether a list of parts or something malformed, since the
  // refusal tests need both.
  static Value message(std::string role, Value content) {
    return {{"role", std::move(role)}, {"content", std::move(content)}};
  }

  // Saves a thread under a new id (so every field is taken as sent).
  Value stored_thread(const Value& changes = Value::object()) {
    // Borrows the shape of a new thread and saves it under another id: "saved1", then "saved2".
    // The borrowed thread stays in the store as well, so a test that checks the whole list can't
    // use this helper.
    Value thread = ok("new_thread");
    thread["id"] = "saved" + std::to_string(++saved_);
    for (const auto& [key, value] : changes.items()) thread[key] = value;
    EXPECT_EQ(call("update_thread", {{"thread", thread}}), "ok null");
    // Loaded again, so that later comparisons are with the stored form.
    return ok("get_full_thread_object", {{"threadId", thread["id"]}});
  }

  std::vector<std::string> listed_titles(Value args = Value::object()) {
    std::vector<std::string> titles;
    // Keeps the order of the answer, which the tests on sorting rely on.
    for (const Value& t : ok("get_thread_list", std::move(args))) titles.push_back(t["title"].get<std::string>());
    return titles;
  }

  std::optional<test::TempDir> dir_;
  std::unique_ptr<app::HeadlessCore> core_;
  int saved_ = 0;
};

TEST_F(ThreadCommandsTest, NewThreadDefaultsIdsAndGroups) {
  Value t = ok("new_thread");
  EXPECT_EQ(t["title"], "No title");
  // regex_match has to cover the whole id: exactly sixteen letters and digits, with no table name
  // in front.
  EXPECT_TRUE(std::regex_match(t["id"].get<std::string>(), std::regex("[A-Za-z0-9]{16}"))) << t["id"];
  for (const char* key : {"workspaceId", "parentThreadId", "extensionContext"}) EXPECT_TRUE(t[key].is_null()) << key;
  EXPECT_EQ(t["groupIds"], Value::array());
  EXPECT_EQ(t["messages"], Value::array());
  EXPECT_EQ(t["settings"]["creativity"], 10);

  // Of the four group ids the empty and the blank one are dropped, and "group:b" loses its table,
  // which leaves "a" and "b". The workspace id is shortened in the same way.
  Value g = ok("new_thread", {{"groupIds", {"a", "", "  ", "group:b"}},
                              {"workspaceId", "workspace:w1"},
                              {"parentThreadId", t["id"]},
                              {"extensionContext", {{"k", 1}}}});
  Value loaded = ok("get_full_thread_object", {{"threadId", g["id"]}});
  EXPECT_EQ(loaded["groupIds"], (Value{"a", "b"}));
  EXPECT_EQ(loaded["workspaceId"], "w1");
  EXPECT_EQ(loaded["parentThreadId"], t["id"]);
  EXPECT_EQ(loaded["extensionContext"], (Value{{"k", 1}}));
  // What new_thread answers is the thread as stored, so the interface need not load it again.
  EXPECT_EQ(loaded, g);
  // The full id and the bare key name the same thread; an unknown one gives null.
  EXPECT_EQ(ok("get_full_thread_object", {{"threadId", "thread:" + g["id"].get<std::string>()}}), g);
  EXPECT_EQ(call("get_full_thread_object", {{"threadId", "nope"}}), "ok null");
}

TEST_F(ThreadCommandsTest, UpdateMergesContentAndKeepsImmutableFields) {
  Value t = ok("new_thread", {{"workspaceId", "w1"}});
  Value sent = t;
  // Neighbouring parts of one kind are joined, while an image or a change of kind ends the run.
  // "Hel" and "lo" become "Hello" and the two reasoning parts "ab"; "!" stays apart from "xy"
  // because the image stands between them.
  sent["messages"] = {message("assistant", {text("Hel"), text("lo"), reasoning("a"), reasoning("b"), text("!"),
                                            image(), text("x"), text("y")})};
  sent["title"] = "Renamed";
  sent["groupIds"] = {"g1"};
  // The update time is taken from the sender and not set by the save: 5 comes back although it
  // lies long before the creation time.
  sent["timestampUpdated"] = 5;
  // This and the next two are fixed once a thread exists. The save still answers "ok null" and
  // quietly keeps the stored values, as the checks below show.
  sent["timestampCreated"] = 7;
  sent["workspaceId"] = "w2";
  sent["parentThreadId"] = "someone";
  ASSERT_EQ(call("update_thread", {{"thread", sent}}), "ok null");

  Value loaded = ok("get_full_thread_object", {{"threadId", t["id"]}});
  Value first = loaded["messages"][0]["content"];
  // Eight parts went in and five come out.
  EXPECT_EQ(json::dump(first), json::dump(Value{text("Hello"), reasoning("ab"), text("!"), image(), text("xy")}));
  EXPECT_EQ(loaded["title"], "Renamed");
  EXPECT_EQ(loaded["groupIds"], (Value{"g1"}));
  EXPECT_EQ(loaded["timestampUpdated"], 5);
  EXPECT_EQ(loaded["timestampCreated"], t["timestampCreated"]);
  EXPECT_EQ(loaded["workspaceId"], "w1");
  EXPECT_TRUE(loaded["parentThreadId"].is_null());

  // A new id creates the thread with every field as sent.
  sent["id"] = "freshkey";
  ASSERT_EQ(call("update_thread", {{"thread", sent}}), "ok null");
  Value created = ok("get_full_thread_object", {{"threadId", "freshkey"}});
  // The creation time, workspace and parent ignored above are accepted here, since there is no
  // stored thread whose values could take their place.
  EXPECT_EQ(created["timestampCreated"], 7);
  EXPECT_EQ(created["workspaceId"], "w2");
  EXPECT_EQ(created["parentThreadId"], "someone");
}

TEST_F(ThreadCommandsTest, UpdateRefusals) {
  Value t = ok("new_thread");
  // A missing id is an error and not a request for a new one: null, empty and blank are all
  // refused alike.
  for (const Value& id : {Value(nullptr), Value(""), Value("   ")}) {
    Value sent = t;
    sent["id"] = id;
    EXPECT_EQ(call("update_thread", {{"thread", sent}}),
              R"(err {"error":"missing_thread_id","message":"update_thread requires thread.id"})");
  }
  // A thread is only ever written to the table "thread".
  Value other = t;
  other["id"] = "agent:abc";
  EXPECT_EQ(call("update_thread", {{"thread", other}}),
            R"(err {"error":"invalid_thread_id","message":"The thread id 'agent:abc' does not name the table 'thread'"})");

  // Malformed threads are rejected by the reader before the body runs.
  const std::string prefix = "err \"invalid args `thread` for command `update_thread`: ";
  // Opens a quote that the loop at the end closes. The answer is a JSON string, so quotes inside a
  // cause appear escaped in the expected text.
  struct Case {
    Value thread;
    std::string cause;
  };
  // Changes one field in a copy of a valid thread, so that each case has a single thing wrong and
  // its message can't come from elsewhere.
  auto with = [&](const char* key, Value value) {
    Value changed = t;
    changed[key] = std::move(value);
    return changed;
  };
  auto with_message = [&](Value m) { return with("messages", Value{std::move(m)}); };
  // Settings with the creativity alone, to make the reader miss systemPrompt.
  Value no_prompt = with("settings", {{"creativity", 1}});
  // The positional form: the fourteen fields in declaration order, and one more.
  Value array_thread = Value::array();
  // The order matters: a list is read by position, so each value must be valid for the field at
  // its place. Fourteen good values and a null make fifteen, and the length is then the one thing
  // left to complain about.
  for (const char* key : {"id", "timestampCreated", "timestampUpdated", "messages", "title", "modelSettings", "settings",
                          "originalAgentId", "files", "workspaceId", "groupIds", "parentThreadId", "preferredLanguage",
                          "extensionContext"}) {
    array_thread.push_back(t[key]);
  }
  array_thread.push_back(nullptr);
  // The causes tell a wrong type from a wrong value: -1 is an integer but out of range for an
  // unsigned field, as 300 is for a signed byte, whereas 1.5 is no integer at all. Names of
  // variants are matched with their case ("Text" is not "text"). A content part given as a list
  // takes its variant from the first element, so ["text"] has a variant but no fields.
  const Case cases[] = {
      {Value(5), "invalid type: integer `5`, expected struct ThreadData"},
      {array_thread, "invalid length 15, expected fewer elements in array"},
      {with("title", 5), "invalid type: integer `5`, expected a string"},
      {with("messages", "x"), "invalid type: string \\\"x\\\", expected a sequence"},
      {with("groupIds", {1}), "invalid type: integer `1`, expected a string"},
      {with("timestampCreated", -1), "invalid value: integer `-1`, expected u64"},
      {with("timestampUpdated", 1.5), "invalid type: floating point `1.5`, expected u64"},
      {no_prompt, "missing field `systemPrompt`"},
      {with_message(message("user", {{{"type", "Text"}, {"content", "x"}}})),
       "unknown variant `Text`, expected one of `text`, `reasoning`, `toolCall`, `image`"},
      {with_message(message("user", {{{"content", "x"}}})), "missing field `type`"},
      {with_message(message("user", {{"text"}})), "invalid length 0, expected struct variant MessageContent::Text with 1 element"},
      {with_message(message("user", {{{"type", "toolCall"},
                                      {"toolCall", {{"name", "n"}, {"arguments", "{}"}, {"status", "done"}}}}})),
       "unknown variant `done`, expected one of `calling`, `completed`, `failed`"},
      {with_message({{"role", "user"}, {"content", Value::array()}, {"rating", 300}}),
       "invalid value: integer `300`, expected i8"},
      {with_message({{"content", Value::array()}}), "missing field `role`"},
  };
  for (const Case& c : cases) EXPECT_EQ(call("update_thread", {{"thread", c.thread}}), prefix + c.cause + "\"");
}

TEST_F(ThreadCommandsTest, ListOrderFiltersAndHiddenThreads) {
  // Threads are saved under new ids, so every field (timestampCreated too) is
  // taken as sent; the one thread new_thread made for their shape is deleted.
  const Value shape = ok("new_thread");
  // The save helper would leave this thread in the list, so it is deleted and its shape reused by
  // hand.
  ASSERT_EQ(call("delete_thread", {{"threadId", shape["id"]}}), "ok null");
  // The id comes from the creation time ("k400" for 400), so two threads made with the same time
  // would overwrite each other.
  auto make = [&](std::string title, std::uint64_t created, Value extra = Value::object()) {
    Value t = shape;
    t["title"] = title;
    t["timestampCreated"] = created;
    t["id"] = "k" + std::to_string(created);
    t["messages"] = {message("user", {text("hi")})};
    for (const auto& [key, value] : extra.items()) t[key] = value;
    EXPECT_EQ(call("update_thread", {{"thread", t}}), "ok null");
  };
  // The six are saved out of time order, so that a list in the order of saving would not pass for
  // a sorted one.
  make("Alpha notes", 100, {{"workspaceId", "w1"}});
  make("Beta plan", 300, {{"workspaceId", "w2"}, {"groupIds", {"g1"}}});
  make("Gamma", 200, {{"groupIds", {"g2"}}});
  // Of these three only the boolean true hides its thread; the string "true" and the number 1
  // don't.
  make("Hidden", 400, {{"extensionContext", {{"hiddenFromMainThreadList", true}}}});
  make("Shown", 500, {{"extensionContext", {{"hiddenFromMainThreadList", "true"}}}});
  make("Shown too", 50, {{"extensionContext", {{"hiddenFromMainThreadList", 1}}}});
  using Titles = std::vector<std::string>;
  // Newest creation time first: 500, 300, 200, 100, 50. The thread at 400 is the hidden one.
  const Titles all = {"Shown", "Beta plan", "Gamma", "Alpha notes", "Shown too"};

  EXPECT_EQ(listed_titles(), all);
  for (const Value& t : ok("get_thread_list")) {
    // Each thread was saved with a message, and some with groups or a workspace; the list leaves
    // them out. The interface has to load the full thread before it saves one, or it would send
    // empty fields back.
    EXPECT_EQ(t["messages"], Value::array());
    EXPECT_EQ(t["groupIds"], Value::array());  // the list carries only the fields it shows
    EXPECT_TRUE(t["workspaceId"].is_null());
  }
  // The workspace may be given as a full id or as the bare key. Unlike the group filter below,
  // this one drops threads that have no workspace.
  EXPECT_EQ(listed_titles({{"workspaceId", "workspace:w1"}}), (Titles{"Alpha notes"}));
  EXPECT_EQ(listed_titles({{"workspaceId", "w2"}}), (Titles{"Beta plan"}));
  // Threads without groups stay; others need one of the groups asked for.
  EXPECT_EQ(listed_titles({{"groupIds", {"g1"}}}), (Titles{"Shown", "Beta plan", "Alpha notes", "Shown too"}));
  // The empty group id is ignored and the full id is shortened, so this asks for g2 alone.
  EXPECT_EQ(listed_titles({{"groupIds", {"group:g2", ""}}}), (Titles{"Shown", "Gamma", "Alpha notes", "Shown too"}));
  // An empty list of groups means no filter, not "threads without groups".
  EXPECT_EQ(listed_titles({{"groupIds", Value::array()}}), all);
  // Filters narrow each other: g1 alone would leave four threads, and the workspace leaves one of
  // them.
  EXPECT_EQ(listed_titles({{"groupIds", {"g1"}}, {"workspaceId", "w2"}}), (Titles{"Beta plan"}));
  // The letters need only occur in order and not side by side: "bplan" is found in "Beta plan" as
  // its B and then "plan". Case doesn't count, as the next line shows.
  EXPECT_EQ(listed_titles({{"searchQuery", "bplan"}}), (Titles{"Beta plan"}));
  EXPECT_EQ(listed_titles({{"searchQuery", "ALPHA"}, {"workspaceId", "w1"}}), (Titles{"Alpha notes"}));
  EXPECT_EQ(listed_titles({{"searchQuery", "alpha"}, {"workspaceId", "w2"}}), Titles{});
  EXPECT_EQ(listed_titles({{"searchQuery", ""}}), all);
  // Null for an argument is the same as leaving it out.
  EXPECT_EQ(listed_titles({{"searchQuery", nullptr}, {"workspaceId", nullptr}, {"groupIds", nullptr}}), all);
  // The hidden thread still loads.
  EXPECT_EQ(ok("get_full_thread_object", {{"threadId", "k400"}})["title"], "Hidden");
}

// Threads stored or deleted by other parts of the program, straight in the
// table, are listed and dropped like the commands' own.
TEST_F(ThreadCommandsTest, ListFollowsThreadsWrittenElsewhere) {
  Value own = ok("new_thread");
  // Listing once before the changes below matters: whatever the command keeps from this first read
  // is then out of date, and the next list has to notice it.
  ASSERT_EQ(listed_titles(), (std::vector<std::string>{"No title"}));
  {
    // The block ends the hold on the database before the commands are called again.
    auto db = core_->state().app_db->read();
    db::chat::StoredThread other;
    other.id = docstore::RecordId{"thread", "elsewhere"};
    other.title = "Stored elsewhere";
    other.timestamp_created = 5;
    other.workspace_id = docstore::RecordId{"workspace", "w1"};
    // Goes past the commands to the table itself. The key given here and the one in the thread's
    // own id have to agree.
    ASSERT_TRUE((*db)->table("thread").create("elsewhere", db::chat::into_value(other)).has_value());
    // The other half of the case: a thread the list has already shown goes away without
    // delete_thread.
    ASSERT_TRUE((*db)->table("thread").remove(own["id"].get<std::string>()).has_value());
  }
  EXPECT_EQ(listed_titles(), (std::vector<std::string>{"Stored elsewhere"}));
  EXPECT_EQ(listed_titles({{"workspaceId", "w1"}}), (std::vector<std::string>{"Stored elsewhere"}));
  // From then on it is kept like any other.
  Value t = ok("get_full_thread_object", {{"threadId", "elsewhere"}});
  t["title"] = "Renamed";
  ASSERT_EQ(call("update_thread", {{"thread", t}}), "ok null");
  EXPECT_EQ(listed_titles(), (std::vector<std::string>{"Renamed"}));
  ASSERT_EQ(call("delete_thread", {{"threadId", "elsewhere"}}), "ok null");
  EXPECT_EQ(listed_titles(), std::vector<std::string>{});
}

// Threads written elsewhere in other forms (key order, escapes, nesting, null
// ids) are listed with their fields as the database reads them; one whose
// fields are no thread's makes the list fail with the thread reader's text.
TEST_F(ThreadCommandsTest, ListReadsThreadsWrittenElsewhereAsStored) {
  // Valid JSON that the program's own writer would hardly produce: keys out of order, escaped
  // quotes and a backslash, é given as an escape, and nested values in extensionContext. The ids
  // carry their table names.
  const std::string odd = R"({"timestampUpdated":9,"messages":[{"role":"user","content":[{"type":"text",)"
                          R"("content":"a \"b\" \\ c \u00e9"}]}],"title":"Tab\there \"quoted\" \u00e9",)"
                          R"("extensionContext":{"z":[1,{"y":null}],"a":"x"},"groupIds":["group:g1","group:g2"],)"
                          R"("parentThreadId":"thread:p1","timestampCreated":7,"workspaceId":"workspace:w1"})";
  // The field read done by the database itself serves as the measure for what the list command
  // keeps.
  const docstore::Query fields{.where = docstore::Filter::eq("id", "thread:odd"), .fields = db::thread_list_fields()};
  docstore::Document as_fields;
  {
    auto db = core_->state().app_db->read();
    const docstore::Table threads = (*db)->table("thread");
    ASSERT_TRUE(threads.create("odd", docstore::Document::parse(odd)).has_value());
    auto rows = threads.select(fields);
    ASSERT_TRUE(rows && rows->size() == 1);
    as_fields = std::move(rows->front());
    // The id is taken out because the kept entry has one of its own that names another table.
    as_fields.erase("id");
  }
  // Each listed thread reads as a new thread with the listed fields set.
  auto list = core_->call("get_thread_list", Value::object());
  // Called directly, because ok() would parse the answer again and this comparison is on the text,
  // with the keys in the order they are sent.
  ASSERT_TRUE(list.ok && list.value.size() == 1u) << json::dump(list.value);
  // Starts from an empty thread, so that fields the list doesn't carry are expected with their
  // defaults. The stored thread has groups, a workspace and a message, and none of them may show
  // up.
  json::Ordered listed = json::to_ordered(db::chat::to_text_id_form(db::chat::StoredThread{}));
  listed["id"] = "odd";
  listed["timestampCreated"] = 7;
  listed["timestampUpdated"] = 9;
  // The two bytes are é in UTF-8: the escape in the stored text must have been decoded.
  listed["title"] = "Tab\there \"quoted\" \xC3\xA9";
  listed["parentThreadId"] = "p1";
  listed["extensionContext"] = json::to_ordered(Value::parse(R"({"z":[1,{"y":null}],"a":"x"})"));
  EXPECT_EQ(json::dump(list.value[0]), json::dump(listed));
  // The filters still work on the stored groups and workspace, although the listed thread shows
  // neither.
  EXPECT_EQ(listed_titles({{"groupIds", {"g2"}}, {"workspaceId", "w1"}}).size(), 1u);
  {
    // The entry kept for it is the one the database's own field read gives.
    auto db = core_->state().app_db->read();
    // The command keeps an entry for each thread it has read, under the same key in a table of its
    // own.
    auto entry = (*db)->table("thread_list_entry").get("odd");
    ASSERT_TRUE(entry && *entry);
    (*entry)->erase("id");
    EXPECT_EQ((*entry)->dump(), as_fields.dump());

    // A good thread beside the bad one, to show that the list fails as a whole and doesn't quietly
    // skip what it can't read.
    db::chat::StoredThread plain;
    plain.id = docstore::RecordId{"thread", "plain"};
    ASSERT_TRUE((*db)->table("thread").create("plain", db::chat::into_value(plain)).has_value());
    ASSERT_TRUE((*db)->table("thread").create("bad", docstore::Document{{"title", 5}, {"timestampCreated", 3}}));
  }
  // The expected text is taken from the thread reader itself, given the same fields and the id in
  // its full form, so the test follows the reader's wording.
  auto expected = db::chat::from_value(docstore::Document{{"title", 5}, {"timestampCreated", 3}, {"id", "thread:bad"}});
  ASSERT_FALSE(expected);
  // The error carries a code and the reader's message; no partial list comes with it.
  EXPECT_EQ(call("get_thread_list"),
            "err " + json::dump(Value{{"error", "thread_list_read"}, {"message", expected.error().message()}}));
}

// Many threads written elsewhere are read a batch at a time; with one text
// the cursor does not take among them (a key written with an escape), the
// database reads the fields of all of them instead. Either way every thread
// is listed, and each entry kept is the one the database's field read gives.
TEST_F(ThreadCommandsTest, ListReadsManyThreadsWrittenElsewhere) {
  constexpr int kThreads = 300;
  for (const bool escaped : {false, true}) {
    SCOPED_TRACE(escaped ? "with an escaped key" : "plain");
    // Each round has a core and folder of its own. With a shared one, the second round would find
    // the entries kept by the first and read nothing anew.
    auto core = app::HeadlessCore::start(dir_->path() / (escaped ? "escaped" : "plain"));
    ASSERT_TRUE(core) << core.error();
    std::vector<std::string> expected;
    auto db = (*core)->state().app_db->read();
    const docstore::Table threads = (*db)->table("thread");
    for (int i = 0; i < kThreads; ++i) {
      db::chat::StoredThread t;
      // Starting at 1000 keeps the numbers at four digits, so the keys many1000 to many1299 sort
      // as text in the order of their numbers.
      const std::string key = "many" + std::to_string(1000 + i);
      t.id = docstore::RecordId{"thread", key};
      t.title = "Thread " + std::to_string(i);
      // Creation times run from 1 to 300 without repeats, so the expected order is definite, and 0
      // is left free for the escaped thread.
      t.timestamp_created = static_cast<std::uint64_t>(i) + 1;
      // Between none and six messages, so that the stored texts differ in length.
      t.messages.resize(static_cast<std::size_t>(i % 7));
      ASSERT_TRUE(threads.create(key, db::chat::into_value(t)).has_value());
      // Put in front, since the list begins with the newest.
      expected.insert(expected.begin(), t.title);
    }
    if (escaped) {
      // The escape spells the letter i, so the key is "title" once decoded, though the raw text
      // doesn't contain that word. Its creation time of 0 makes it the oldest, hence last in the
      // expected titles.
      const std::string odd = R"({"t\u0069tle":"Escaped","timestampCreated":0,"timestampUpdated":0,"messages":[]})";
      // The key sorts between many1150 and many1151, which puts the odd text in the middle of the
      // others and not at an end where a batch might begin or stop.
      ASSERT_TRUE(threads.create("many1150x", docstore::Document::parse(odd)).has_value());
      expected.push_back("Escaped");
    }
    auto list = (*core)->call("get_thread_list", Value::object());
    ASSERT_TRUE(list.ok) << json::dump(list.value);
    std::vector<std::string> titles;
    for (const auto& t : json::parse(json::dump(list.value)).value_or(Value())) titles.push_back(t["title"].get<std::string>());
    EXPECT_EQ(titles, expected);

    // Read after the list, for it is the list command that writes the entries.
    auto fields = threads.select(docstore::Query{.fields = db::thread_list_fields()});
    auto entries = (*db)->table("thread_list_entry").select({});
    ASSERT_TRUE(fields && entries);
    // Both sides are gathered by id, so the order in which the two tables return their rows plays
    // no part.
    std::map<std::string, std::string> by_field_read, kept;
    for (auto& row : *fields) by_field_read[row["id"].get<std::string>()] = row.dump();
    for (auto& row : *entries) kept[row["id"].get<std::string>()] = row.dump();
    // With equal sizes, and each id looked up below, there can be neither a missing entry nor one
    // too many.
    ASSERT_EQ(kept.size(), by_field_read.size());
    for (const auto& [id, text] : by_field_read) {
      // The entry's own id names its table; the rest is the same text.
      const std::string key = id.substr(id.find(':') + 1);
      auto entry = Value::parse(kept["thread_list_entry:" + key]);
      auto row = Value::parse(text);
      // Both ids are dropped before comparing: for one thread they are
      // "thread_list_entry:many1000" and "thread:many1000".
      entry.erase("id");
      row.erase("id");
      EXPECT_EQ(json::dump(entry), json::dump(row)) << id;
    }
  }
}

// The list keeps what it read last; another database in the same process,
// and saves and deletions in between, never get that answer.
TEST_F(ThreadCommandsTest, ListOfAnotherDatabaseAndAfterChanges) {
  auto second = app::HeadlessCore::start(dir_->path() / "second");
  ASSERT_TRUE(second) << second.error();
  // Takes the core as an argument, since listed_titles() is tied to the fixture's own.
  auto titles = [](app::HeadlessCore& core) {
    std::vector<std::string> out;
    auto list = core.call("get_thread_list", Value::object());
    EXPECT_TRUE(list.ok) << json::dump(list.value);
    for (const auto& t : json::parse(json::dump(list.value)).value_or(Value())) out.push_back(t["title"].get<std::string>());
    return out;
  };
  Value first = ok("new_thread");
  first["title"] = "First";
  ASSERT_EQ(call("update_thread", {{"thread", first}}), "ok null");
  auto other = (*second)->call("new_thread", Value::object());
  ASSERT_TRUE(other.ok);
  Value renamed = Value(other.value);
  renamed["title"] = "Other";
  ASSERT_TRUE((*second)->call("update_thread", {{"thread", renamed}}).ok);
  // The two databases are asked in turn, twice. In the second round each list comes right after
  // the other database's, which is where an answer kept without regard to its database would show.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(listed_titles(), (std::vector<std::string>{"First"}));
    EXPECT_EQ(titles(**second), (std::vector<std::string>{"Other"}));
  }
  Value later = first;
  // One more than the first thread's time, so that the order doesn't depend on how fast the test
  // runs. The new id below is what makes the save accept it.
  later["timestampCreated"] = first["timestampCreated"].get<std::uint64_t>() + 1;
  later["title"] = "Later";
  later["id"] = "later";
  ASSERT_EQ(call("update_thread", {{"thread", later}}), "ok null");
  EXPECT_EQ(listed_titles(), (std::vector<std::string>{"Later", "First"}));
  ASSERT_EQ(call("delete_thread", {{"threadId", later["id"]}}), "ok null");
  // Back to the earlier list after the deletion: the answer given before "Later" was added is
  // right again, but the one given just before this must not be repeated.
  EXPECT_EQ(listed_titles(), (std::vector<std::string>{"First"}));
  ASSERT_EQ(call("delete_thread", {{"threadId", first["id"]}}), "ok null");
  EXPECT_EQ(listed_titles(), std::vector<std::string>{});
  // What was saved and deleted in the first database has left the second as it was.
  EXPECT_EQ(titles(**second), (std::vector<std::string>{"Other"}));
}

TEST_F(ThreadCommandsTest, DeleteRemovesOneThreadOnly) {
  Value parent = ok("new_thread");
  Value child = ok("new_thread", {{"parentThreadId", parent["id"]}});
  EXPECT_EQ(call("delete_thread", {{"threadId", "thread:" + parent["id"].get<std::string>()}}), "ok null");
  EXPECT_EQ(call("get_full_thread_object", {{"threadId", parent["id"]}}), "ok null");
  // The child outlives its parent and goes on naming it, so whoever follows parentThreadId must be
  // ready for a thread that no longer exists.
  EXPECT_EQ(ok("get_full_thread_object", {{"threadId", child["id"]}})["parentThreadId"], parent["id"]);
  // Deleting an id that isn't there counts as success, so a repeated deletion does no harm.
  EXPECT_EQ(call("delete_thread", {{"threadId", "never"}}), "ok null");
  // An id that names another table is refused before anything is removed. In the message the id is
  // cut at 200 bytes: "settings:" takes 9 and 191 of the x follow, out of the ten million or so
  // sent in the next call.
  EXPECT_EQ(call("delete_thread", {{"threadId", "settings:x"}}),
            R"(err {"error":"delete","message":"The thread id 'settings:x' does not name the table 'thread'"})");
  // A huge id is quoted cut short.
  EXPECT_EQ(call("delete_thread", {{"threadId", "settings:" + std::string(10 << 20, 'x')}}),
            R"(err {"error":"delete","message":"The thread id 'settings:)" + std::string(191, 'x') +
                R"(…' does not name the table 'thread'"})");
}

// Only records of the thread table are threads: other tables' records, which
// exist, read as a missing thread.
TEST_F(ThreadCommandsTest, FullThreadObjectReadsTheThreadTableOnly) {
  // Puts a real record in the settings table, and the next call stores a login, so that the nulls
  // below can't simply mean there was nothing to find.
  ASSERT_EQ(call("set_settings", {{"json", {{"a", 1}}}}), "ok null");
  ASSERT_EQ(call("store_dashboard_login", {{"url", "http://a.example/"},
                                           {"login", {{"username", "u"}, {"password", "p"}}}}),
            "ok null");
  // The last id has blanks around it, in case trimming should let a foreign table through.
  for (const char* id : {"settings:settings", "secrets:main", "thread_settings:x", " settings:settings "}) {
    EXPECT_EQ(call("get_full_thread_object", {{"threadId", id}}), "ok null") << id;
  }
  Value thread = ok("new_thread");
  // The counterpart: the same form of id with the right table does find its thread.
  EXPECT_EQ(ok("get_full_thread_object", {{"threadId", "thread:" + thread["id"].get<std::string>()}})["id"],
            thread["id"]);
}

TEST_F(ThreadCommandsTest, SubthreadFromMessages) {
  // Three messages, so the indexes 0 to 2 are valid, one for each kind of title. The first text
  // part of the user message is blank and the second has blanks around it, for the title to cope
  // with.
  Value parent = stored_thread({{"messages",
                                 {message("user", {text("  "), text(" What is up? ")}),
                                  message("assistant", {text("Nothing much")}), message("system", {text("s")})}},
                                {"groupIds", {"g"}},
                                {"files", {"a.pdf"}},
                                {"workspaceId", "w9"},
                                {"modelSettings", {{"tokenWindow", 4096}}}});
  auto branch = [&](std::uint64_t index, Value extra = Value::object()) {
    extra["parentThreadId"] = parent["id"];
    extra["messageIndex"] = index;
    return call("create_subthread_from_messages", extra);
  };
  // Three is the number of messages and thus the first index past the end.
  EXPECT_EQ(branch(3), R"(err "message index out of range")");
  Value child = ok("create_subthread_from_messages", {{"parentThreadId", parent["id"]}, {"messageIndex", 1}});
  // The title comes from the message at the given index, here an assistant's, and not from the
  // first of the conversation.
  EXPECT_EQ(child["title"], "Assistant response");
  // The index is inclusive: 1 copies messages 0 and 1.
  EXPECT_EQ(child["messages"].size(), 2u);
  EXPECT_EQ(child["parentThreadId"], parent["id"]);
  // Groups, files and workspace were set on the parent and are not passed on, while the model
  // settings are.
  EXPECT_EQ(child["groupIds"], Value::array());
  EXPECT_EQ(child["files"], Value::array());
  EXPECT_TRUE(child["workspaceId"].is_null());
  EXPECT_EQ(child["modelSettings"], parent["modelSettings"]);
  EXPECT_EQ(ok("get_full_thread_object", {{"threadId", child["id"]}}), child);

  Value first = ok("create_subthread_from_messages",
                   {{"parentThreadId", parent["id"]}, {"messageIndex", 0}, {"workspaceId", "workspace:w3"}});
  // The blank part adds nothing to the title and the blanks around the text are trimmed.
  EXPECT_EQ(first["title"], "What is up?");
  EXPECT_EQ(first["workspaceId"], "w3");
  EXPECT_EQ(ok("create_subthread_from_messages", {{"parentThreadId", parent["id"]}, {"messageIndex", 2}})["title"],
            "Conversation");
  EXPECT_EQ(call("create_subthread_from_messages", {{"parentThreadId", "nope"}, {"messageIndex", 0}}),
            R"(err "parent thread not found")");
  // In a thread without messages even index 0 is out of range.
  EXPECT_EQ(call("create_subthread_from_messages", {{"parentThreadId", ok("new_thread")["id"]}, {"messageIndex", 0}}),
            R"(err "message index out of range")");
}

TEST(ThreadTitleRule, UserMessagesCutAtFiftyBytes) {
  const std::string fifty(50, 'a');
  const std::string sixty(60, 'b');
  // 60 bytes with its one space after the tenth. The cut at 50 falls within the run of c, so the
  // title goes back to the space and drops the broken word whole: "0123456789...".
  const std::string spaced = "0123456789 " + std::string(49, 'c');
  // Two-byte characters after one ASCII letter: byte 50 falls inside the 25th
  // "é", which is left out whole.
  std::string accents = "x";
  for (int i = 0; i < 30; ++i) accents += "\xC3\xA9";
  struct Case {
    db::chat::Message message;
    std::string title;
  };
  auto user = [](std::vector<db::chat::MessageContent> content) {
    return db::chat::Message{.content = std::move(content), .role = "user"};
  };
  // Fifty bytes fit as they are; with one more the text is cut and dots are added, which may make
  // a title 53 bytes long. A run of letters without a space is cut at 50 sharp. A user message
  // without text gets a fixed title, and for other roles the text plays no part at all.
  const Case cases[] = {
      {user({db::chat::Text{fifty}}), fifty},
      {user({db::chat::Text{fifty + "a"}}), fifty + "..."},
      {user({db::chat::Text{sixty}}), std::string(50, 'b') + "..."},
      {user({db::chat::Text{spaced}}), "0123456789..."},
      {user({db::chat::Text{accents}}), accents.substr(0, 49) + "..."},
      {user({db::chat::Image{"AAAA", "image/png", std::nullopt}}), "User message"},
      {user({db::chat::Reasoning{"thinking"}}), "User message"},
      {user({}), "User message"},
      {db::chat::Message{.content = {db::chat::Text{"x"}}, .role = "assistant"}, "Assistant response"},
      {db::chat::Message{.content = {db::chat::Text{"x"}}, .role = "tool"}, "Conversation"},
  };
  for (const Case& c : cases) EXPECT_EQ(extract_title_from_message(c.message), c.title);
}

TEST_F(ThreadCommandsTest, TextOnlyCopy) {
  // The four messages cover text beside images, an image alone, an image beside reasoning, and no
  // image.
  Value source = stored_thread({{"title", "Pics"},
                                {"messages",
                                 {message("user", {text("look"), image(), image()}), message("user", {image()}),
                                  message("assistant", {image(), reasoning("hm")}), message("assistant", {text("plain")})}},
                                {"files", {"a.pdf"}},
                                {"groupIds", {"g"}},
                                {"workspaceId", "w1"},
                                {"preferredLanguage", "nl"},
                                {"extensionContext", {{"x", 1}}}});
  Value copy = ok("create_text_only_conversation_copy", {{"parentThreadId", source["id"]}});
  const std::string placeholder = "[Image removed in this text-only copy]";
  ASSERT_EQ(copy["messages"].size(), 4u);
  // The placeholder stands in for missing text and not for each image: two images vanish here
  // without a trace because some text remains.
  EXPECT_EQ(copy["messages"][0]["content"], (Value{text("look")}));
  EXPECT_EQ(copy["messages"][1]["content"], (Value{text(placeholder)}));
  // Reasoning doesn't count as text, so the placeholder is added, and it goes after the parts that
  // were kept, not where the image was.
  EXPECT_EQ(copy["messages"][2]["content"], (Value{reasoning("hm"), text(placeholder)}));
  EXPECT_EQ(copy["messages"][3], source["messages"][3]);
  EXPECT_EQ(copy["title"], "Pics (text-only copy)");
  // Unlike a subthread, the copy keeps files and, when the call names none, the workspace. Groups
  // and the extension context are left behind.
  EXPECT_EQ(copy["files"], (Value{"a.pdf"}));
  EXPECT_EQ(copy["workspaceId"], "w1");
  EXPECT_EQ(copy["preferredLanguage"], "nl");
  EXPECT_EQ(copy["groupIds"], Value::array());
  EXPECT_TRUE(copy["extensionContext"].is_null());
  EXPECT_EQ(copy["parentThreadId"], source["id"]);

  // A copy can be copied again: the suffix is added once more with no check for one already there,
  // and a workspace in the call replaces the inherited one.
  Value again = ok("create_text_only_conversation_copy", {{"parentThreadId", copy["id"]}, {"workspaceId", "w7"}});
  EXPECT_EQ(again["title"], "Pics (text-only copy) (text-only copy)");
  EXPECT_EQ(again["workspaceId"], "w7");
  EXPECT_EQ(call("create_text_only_conversation_copy", {{"parentThreadId", "nope"}}), R"(err "parent thread not found")");
}

}  // namespace
}  // namespace olv::commands
