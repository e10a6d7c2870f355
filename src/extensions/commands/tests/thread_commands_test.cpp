// The extension thread commands on a real app database, beside the
// interface's own thread list.
#include <gtest/gtest.h>

#include "src/commands/thread_store.h"
#include "src/extensions/commands/database/thread_commands.h"
#include "src/extensions/commands/tests/host_fixture.h"

namespace olv::extensions::host {
namespace {

using testing::extension;

// Used both to register the extension and to loop over the commands in the test without a
// database, so a command added here has to give the expected database error there too.
const std::vector<std::string> kThreadCommands = {
    "new_thread",           "update_thread",          "get_thread_list",         "get_full_thread_object",
    "list_extension_threads", "create_extension_thread", "delete_extension_threads", "set_extension_thread_attachment"};

// The extension id is padded on purpose, to show that it gets trimmed. hiddenFromMainThreadList is
// left out so that tests can watch its default being filled in.
json::Value context(std::string kind = "note") {
  return {{"extensionId", " notes-app "}, {"appName", "Notes"}, {"threadKind", kind}, {"entityType", "doc"},
          {"entityId", "d1"}};
}

// A record id in the form stored threads carry it.
json::Value record_id(const std::string& table, const std::string& key) {
  return {{"table", table}, {"key", {{"String", key}}}};
}

// Every thread command runs through one extension on an opened app database. Tests use ok() where
// an answer must be JSON and error() where the raw text is to be compared, and listed() to see
// what the interface's main list would show.
struct ThreadTest : ::testing::Test {
  testing::HostFixture f;
  void SetUp() override {
    f.open_app_db();
    f.add(extension("x", kThreadCommands));
  }
  // Reports a failed command together with its text but still returns, so a test goes on with a
  // discarded value after a failure. The parse is told not to throw for that reason.
  json::Value ok(const std::string& command, json::Value args) {
    const std::string text = f.call("x", command, std::move(args));
    auto v = json::Value::parse(text, nullptr, false);
    EXPECT_FALSE(v.is_discarded() || text.starts_with("error: ")) << command << ": " << text;
    return v;
  }
  std::string error(const std::string& command, json::Value args) { return f.call("x", command, std::move(args)); }
  // Titles are returned in the order of the command's answer, without sorting.
  std::vector<std::string> listed(json::Value args = json::Value::object()) {
    std::vector<std::string> titles;
    for (const auto& t : ok("get_thread_list", std::move(args))) titles.push_back(t["title"]);
    return titles;
  }
};

TEST_F(ThreadTest, CreateNormalisesTheContext) {
  auto created = ok("create_extension_thread", {{"title", "Plan"}, {"workspaceId", ""}, {"workspace_id", "w"},
                                                {"extensionContext", context()}});
  EXPECT_EQ(created["title"], "Plan");
  EXPECT_EQ(created["threadId"], created["id"]);
  EXPECT_TRUE(created["workspaceId"].is_null());  // an empty camelCase text means none
  EXPECT_EQ(created["extensionContext"]["extensionId"], "notes-app");
  EXPECT_EQ(created["extensionContext"]["hiddenFromMainThreadList"], true);

  // A hidden flag that is no boolean, here "no", is replaced by true. Fields the command does not
  // know, such as extra, are kept as sent.
  auto c = context();
  c["hiddenFromMainThreadList"] = "no";
  c["extra"] = {1, 2};
  // Here the camelCase workspaceId is a number, not text, so the snake_case one is used and gives
  // "w". An empty text in the same place ended the search above. The blank title is also kept as
  // it is; only a missing title turns into "No title".
  auto hidden = ok("create_extension_thread", {{"title", "   "}, {"workspaceId", 5}, {"workspace_id", "w"},
                                               {"extensionContext", c}});
  EXPECT_EQ(hidden["extensionContext"]["hiddenFromMainThreadList"], true);
  EXPECT_EQ(hidden["extensionContext"]["extra"], json::Value({1, 2}));
  EXPECT_EQ(hidden["title"], "   ");
  EXPECT_EQ(hidden["workspaceId"], "w");
  // A real false is what makes an extension thread visible. This thread and the one from
  // new_thread, neither with a title, are the two entries expected in the main list.
  c["hiddenFromMainThreadList"] = false;
  ok("create_extension_thread", {{"extensionContext", c}});
  ok("new_thread", json::Value::object());
  // Hidden threads stay out of the main list; both lists know the others.
  EXPECT_EQ(listed(), (std::vector<std::string>{"No title", "No title"}));

  struct Case {
    json::Value args;
    std::string answer;
  };
  // Builds a context that lacks just the named fields, so each case below fails for one known
  // reason.
  auto without = [](std::initializer_list<const char*> keys) {
    auto c = context();
    for (const char* k : keys) c.erase(k);
    return c;
  };
  // U+3000 is the ideographic space; a kind made only of Unicode white space counts as missing.
  auto blank_kind = context();
  blank_kind["threadKind"] = "\u3000";
  // The case without extensionId and appName fixes the order of the checks: extensionId is
  // reported first. The first two cases show that a missing context and one of the wrong type get
  // the same answer.
  const std::vector<Case> cases = {
      {json::Value::object(), "error: extensionContext must be an object"},
      {{{"extensionContext", "x"}}, "error: extensionContext must be an object"},
      {{{"extensionContext", without({"threadKind"})}}, "error: extensionContext.threadKind is required"},
      {{{"extensionContext", without({"extensionId", "appName"})}}, "error: extensionContext.extensionId is required"},
      {{{"extensionContext", blank_kind}}, "error: extensionContext.threadKind is required"},
  };
  for (const auto& k : cases) EXPECT_EQ(error("create_extension_thread", k.args), k.answer) << k.args;
}

TEST_F(ThreadTest, FiltersMatchExactly) {
  auto a = context("a");
  // Stored as a floating-point number, so that the filters below can tell 1 from 1.0.
  a["n"] = 1.0;
  ok("create_extension_thread", {{"extensionContext", a}, {"title", "A"}});
  ok("create_extension_thread", {{"extensionContext", context("b")}, {"title", "B"}, {"workspaceId", "w"}});
  ok("new_thread", json::Value::object());
  // Sorts the titles, so these checks do not depend on the order in which the command lists
  // threads.
  auto titles = [&](json::Value args) {
    std::vector<std::string> out;
    for (const auto& t : ok("list_extension_threads", std::move(args))) out.push_back(t["title"]);
    std::sort(out.begin(), out.end());
    return out;
  };
  using V = std::vector<std::string>;
  // Without a filter object nothing matches, while an empty object matches every extension thread.
  // The thread from new_thread has no extension context and stays out in both cases.
  EXPECT_EQ(titles(json::Value::object()), V{});
  EXPECT_EQ(titles({{"extensionContext", "x"}}), V{});
  EXPECT_EQ(titles({{"extensionContext", json::Value::object()}}), (V{"A", "B"}));
  EXPECT_EQ(titles({{"extension_context", {{"threadKind", "a"}}}}), V{"A"});
  // Filter values are compared as sent. The trailing space in "Notes " is not trimmed, and the
  // integer 1 does not match the stored 1.0, though the two are equal as numbers.
  EXPECT_EQ(titles({{"extensionContext", {{"appName", "Notes "}}}}), V{});
  EXPECT_EQ(titles({{"extensionContext", {{"n", 1}}}}), V{});
  EXPECT_EQ(titles({{"extensionContext", {{"n", 1.0}}}}), V{"A"});
  // The workspace narrows the result further: both threads match the empty filter, but only B was
  // created in "w".
  EXPECT_EQ(titles({{"extensionContext", json::Value::object()}, {"workspaceId", "w"}}), V{"B"});

  // The rule for filters matters most here: a delete without a filter removes nothing, where
  // reading it as "match all" would remove every extension thread.
  EXPECT_EQ(f.call("x", "delete_extension_threads", json::Value::object()), R"({"deletedCount":0,"threadIds":[]})");
  auto deleted = ok("delete_extension_threads", {{"extensionContext", {{"threadKind", "a"}}}});
  EXPECT_EQ(deleted["deletedCount"], 1);
  EXPECT_EQ(deleted["threadIds"].size(), 1u);
  // The thread of kind "b" and the plain one remain, so the delete touched only what its filter
  // matched.
  EXPECT_EQ(titles({{"extensionContext", json::Value::object()}}), V{"B"});
  EXPECT_EQ(listed(), V{"No title"});
}

TEST_F(ThreadTest, FullObjectAndAttachment) {
  auto created = ok("create_extension_thread", {{"extensionContext", context()}});
  const std::string key = created["id"];
  // A thread made by new_thread keeps its parent but gets no extension context, which the
  // attachment check further down relies on.
  auto plain = ok("new_thread", {{"parentThreadId", key}});
  EXPECT_EQ(plain["parentThreadId"], key);
  EXPECT_TRUE(plain["extensionContext"].is_null());

  EXPECT_EQ(ok("get_full_thread_object", {{"thread_id", key}})["threadId"], key);
  // An unknown id and an empty one both answer null, as a normal result. Only an id that is no
  // text is an error.
  EXPECT_EQ(f.call("x", "get_full_thread_object", {{"threadId", "missing"}}), "null");
  EXPECT_EQ(f.call("x", "get_full_thread_object", {{"threadId", ""}}), "null");
  EXPECT_EQ(error("get_full_thread_object", {{"threadId", 1}}), "error: threadId is required");

  auto attached = ok("set_extension_thread_attachment", {{"threadId", key}, {"attachedDataset", {{"rows", 3}}}});
  EXPECT_EQ(attached["extensionContext"]["attachedDataset"], json::Value({{"rows", 3}}));
  // Leaving the attachment out removes the field altogether, so this command both sets and clears
  // it. The thread's update time stays as it was at creation.
  auto removed = ok("set_extension_thread_attachment", {{"threadId", key}});
  EXPECT_FALSE(removed["extensionContext"].contains("attachedDataset"));
  EXPECT_EQ(removed["timestampUpdated"], created["timestampUpdated"]);
  EXPECT_EQ(error("set_extension_thread_attachment", {{"threadId", "missing"}}), "error: thread not found: missing");
  // The context is checked before the attachment is saved. This thread has none, so the call fails
  // on the first required field, and the read that follows confirms that no context was created
  // along the way.
  EXPECT_EQ(error("set_extension_thread_attachment", {{"threadId", plain["id"]}, {"attachment", 1}}),
            "error: extensionContext.extensionId is required");
  EXPECT_TRUE(ok("get_full_thread_object", {{"threadId", plain["id"]}})["extensionContext"].is_null());
}

TEST_F(ThreadTest, UpdateKeepsWhatTheStoredThreadOwns) {
  auto created = ok("new_thread", {{"workspaceId", "w1"}});
  const std::string key = created["id"];
  const json::Value id = record_id("thread", key);
  // The payload deliberately disagrees with the stored thread on its creation time and workspace,
  // so the checks show which side wins for each field.
  json::Value payload = {{"id", id},
                         {"title", "Renamed"},
                         {"timestampCreated", 5},
                         {"timestampUpdated", 7},
                         {"workspaceId", record_id("workspace", "w2")},
                         {"messages", {{{"role", "user"}, {"rating", nullptr}, {"content", {{{"type", "text"}, {"content", " \n hi \n"}},
                                                                       {{"type", "reasoning"}, {"content", " r "}}}}}}}};
  EXPECT_EQ(f.call("x", "update_thread", {{"thread", payload}}), R"({"ok":true})");
  auto stored = ok("get_full_thread_object", {{"threadId", key}});
  // The title and the update time are taken from the payload. The workspace and the creation time
  // stay those of the stored thread, so an update cannot move a thread to "w2" or give it the
  // creation time 5.
  EXPECT_EQ(stored["title"], "Renamed");
  EXPECT_EQ(stored["workspaceId"], "w1");
  EXPECT_EQ(stored["timestampCreated"], created["timestampCreated"]);
  EXPECT_EQ(stored["timestampUpdated"], 7);
  // White space around a text part is trimmed, " \n hi \n" becoming "hi", but a reasoning part is
  // stored exactly as sent.
  EXPECT_EQ(stored["messages"][0]["content"][0]["content"], "hi");
  EXPECT_EQ(stored["messages"][0]["content"][1]["content"], " r ");
  EXPECT_EQ(listed(), std::vector<std::string>{"Renamed"});

  // A key not stored yet is written as sent; the whole args may be the thread.
  payload["id"] = record_id("thread", "fresh");
  EXPECT_EQ(f.call("x", "update_thread", payload), R"({"ok":true})");
  // There was no stored thread to keep a creation time from, so the 5 in the payload is written
  // this time.
  EXPECT_EQ(ok("get_full_thread_object", {{"threadId", "fresh"}})["timestampCreated"], 5);

  // Three ways for the id to be wrong: a plain string in place of a record id fails to decode, a
  // missing id has its own message, and a record id of another table is refused even though its
  // key belongs to a real thread.
  EXPECT_TRUE(error("update_thread", {{"thread", {{"id", key}}}}).starts_with("error: update_thread payload decode failed: "));
  EXPECT_EQ(error("update_thread", {{"thread", {{"title", "t"}}}}), "error: update_thread requires thread.id");
  EXPECT_EQ(error("update_thread", {{"thread", {{"id", record_id("workspace", key)}}}}),
            "error: update_thread payload decode failed: The thread id 'workspace:" + key +
                "' does not name the table 'thread'");
}

TEST_F(ThreadTest, WithoutDatabase) {
  testing::HostFixture unopened;
  unopened.add(extension("x", kThreadCommands));
  // The context is checked first, so this error appears although no database is open.
  EXPECT_EQ(unopened.call("x", "create_extension_thread", json::Value::object()),
            "error: extensionContext must be an object");
  // One set of arguments serves all the commands: threadId for those that look up a thread,
  // extensionContext for the extension ones, and id so that update_thread can take the whole
  // object as the thread. Each then gets past its argument checks to the database error.
  for (const auto& command : kThreadCommands) {
    EXPECT_EQ(unopened.call("x", command, {{"threadId", "k"}, {"extensionContext", context()}, {"id", record_id("thread", "k")}}),
              "error: database not initialized")
        << command;
  }
}

TEST(ThreadRules, ContextDefaults) {
  json::Value c = context();
  // 0 is not the boolean false, so it does not make the thread visible and is replaced by true.
  c["hiddenFromMainThreadList"] = 0;
  ASSERT_TRUE(ensure_extension_thread_context_defaults(c));
  EXPECT_EQ(c["hiddenFromMainThreadList"], true);
  EXPECT_EQ(c["extensionId"], "notes-app");
  // On an error the context must come back untouched, which is why a copy is taken before the call
  // and compared after it.
  json::Value missing = {{"extensionId", "x"}};
  const json::Value before = missing;
  EXPECT_EQ(ensure_extension_thread_context_defaults(missing).error(), "extensionContext.appName is required");
  EXPECT_EQ(missing, before);
}

}  // namespace
}  // namespace olv::extensions::host
