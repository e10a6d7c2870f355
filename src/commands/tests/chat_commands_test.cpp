// The small chat commands through the dispatcher: the built-in tool switches,
// reading a file as base64, the feedback entry without a dashboard, and what
// the database commands answer while the app database is not open.

#include <gtest/gtest.h>

#include <fstream>

#include "platform/docstore/session.h"
#include "platform/json/write.h"
#include "src/app/headless.h"
#include "src/commands/chat_commands.h"
#include "tools/testing/temp_dir.h"

namespace olv::commands {
namespace {

namespace fs = std::filesystem;
using json::Value;

class ChatCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(OLV_TEST_TMP);
    auto dir = test::TempDir::create(OLV_TEST_TMP, "chat-commands");
    ASSERT_TRUE(dir) << dir.error();
    dir_.emplace(std::move(*dir));
  }

  void start(app::StartupServices services = app::startup_services()) {
    auto core = app::HeadlessCore::start(dir_->path() / "data", std::move(services));
    ASSERT_TRUE(core) << core.error();
    core_ = std::move(*core);
  }

  std::string call(std::string name, Value args = Value::object()) {
    auto out = core_->call(std::move(name), std::move(args));
    return (out.ok ? "ok " : "err ") + json::dump(out.value);
  }

  // The switch record as stored, without its id.
  std::string switch_record() {
    auto db = core_->state().app_db->read();
    auto doc = (*db)->table("builtin_tools_enabled").get("state");
    EXPECT_TRUE(doc.has_value());
    if (!doc || !*doc) return "none";
    (*doc)->erase("id");
    return json::dump(Value(**doc));
  }
  void put_switch_record(docstore::Document content) {
    auto db = core_->state().app_db->read();
    ASSERT_TRUE((*db)->table("builtin_tools_enabled").upsert("state", std::move(content)).has_value());
  }

  std::optional<test::TempDir> dir_;
  std::unique_ptr<app::HeadlessCore> core_;
};

TEST_F(ChatCommandsTest, BuiltinToolSwitches) {
  start();
  EXPECT_EQ(switch_record(), "none");
  EXPECT_EQ(call("set_builtin_tool_enabled", {{"toolId", "web_search"}, {"enabled", false}}), "ok null");
  EXPECT_EQ(switch_record(), R"({"enabled_states":{"web_search":false}})");
  EXPECT_EQ(call("set_builtin_tool_enabled", {{"toolId", "web_search"}, {"enabled", true}}), "ok null");
  EXPECT_EQ(call("set_builtin_tool_enabled", {{"toolId", ""}, {"enabled", false}}), "ok null");
  EXPECT_EQ(switch_record(), R"({"enabled_states":{"":false,"web_search":true}})");

  // Members besides the switches are read without complaint and dropped.
  put_switch_record({{"enabled_states", {{"calculator", true}}}, {"extra", 1}});
  EXPECT_EQ(call("set_builtin_tool_enabled", {{"toolId", "web_search"}, {"enabled", false}}), "ok null");
  EXPECT_EQ(switch_record(), R"({"enabled_states":{"calculator":true,"web_search":false}})");

  // A malformed record fails the call and stays as it was.
  put_switch_record({{"enabled_states", {{"calculator", "yes"}}}});
  EXPECT_EQ(call("set_builtin_tool_enabled", {{"toolId", "web_search"}, {"enabled", false}}),
            R"(err {"error":"set_builtin_tool_enabled_get","message":"invalid type: string \"yes\", expected a boolean"})");
  EXPECT_EQ(switch_record(), R"({"enabled_states":{"calculator":"yes"}})");

  EXPECT_EQ(call("set_builtin_tool_enabled", {{"toolId", "x"}, {"enabled", "no"}}).substr(0, 58),
            "err \"invalid args `enabled` for command `set_builtin_tool_e");
}

TEST_F(ChatCommandsTest, ReadFileAsBase64) {
  start();
  const fs::path folder = dir_->path();
  auto write = [&](const char* name, const std::string& bytes) {
    std::ofstream(folder / name, std::ios::binary) << bytes;
    return (folder / name).string();
  };
  EXPECT_EQ(call("read_file_as_base64", {{"filePath", write("abcd", "abcd")}}), R"(ok "YWJjZA==")");
  EXPECT_EQ(call("read_file_as_base64", {{"filePath", write("empty", "")}}), R"(ok "")");
  EXPECT_EQ(call("read_file_as_base64", {{"filePath", write("bin", std::string("\x00\xff\x10\x80\x7f", 5))}}),
            R"(ok "AP8QgH8=")");
  EXPECT_EQ(call("read_file_as_base64", {{"filePath", (folder / "missing").string()}}),
            R"x(err "Failed to read file: No such file or directory (os error 2)")x");
  EXPECT_EQ(call("read_file_as_base64", {{"filePath", folder.string()}}),
            R"x(err "Failed to read file: Is a directory (os error 21)")x");
}

TEST_F(ChatCommandsTest, FeedbackWithoutDashboard) {
  start();
  const Value entry = {{"rating", -1},
                       {"answerOk", "no"},
                       {"timestamp", 5},
                       {"thread", {{{"role", "user"}, {"message", "q \"x\""}}}},
                       {"workspaceId", "w"}};
  EXPECT_EQ(call("create_feedback_entry", {{"entry", entry}, {"token", "t"}, {"workspaceId", "w"}}),
            R"(err "Dashboard client not initialized")");
  EXPECT_EQ(call("create_feedback_entry",
                 {{"entry", {1, "yes", 5, Value::array(), "w"}}, {"token", "t"}, {"workspaceId", "w"}, {"groupId", nullptr}}),
            R"(err "Dashboard client not initialized")");
  const std::string prefix = "err \"invalid args `entry` for command `create_feedback_entry`: ";
  struct Case {
    Value entry;
    std::string cause;
  };
  Value no_rating = entry;
  no_rating.erase("rating");
  Value big = entry;
  big["rating"] = 128;
  Value fraction = entry;
  fraction["timestamp"] = 1.5;
  const Case cases[] = {
      {no_rating, "missing field `rating`"},
      {big, "invalid value: integer `128`, expected i8"},
      {fraction, "invalid type: floating point `1.5`, expected u64"},
      {Value{1, "yes", 5}, "invalid length 3, expected struct SimpleFeedbackEntry with 5 elements"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call("create_feedback_entry", {{"entry", c.entry}, {"token", "t"}, {"workspaceId", "w"}}),
              prefix + c.cause + "\"");
  }
}

TEST_F(ChatCommandsTest, DatabaseCommandsWhileTheDatabaseIsClosed) {
  app::StartupServices services = app::startup_services();
  services.open_app_database = nullptr;
  start(std::move(services));
  const std::string unavailable = R"({"error":"database_unavailable","message":"Local database is not available"})";
  Value thread = {{"id", "  "}, {"messages", Value::array()}, {"settings", {{"creativity", 1}, {"systemPrompt", ""}}}};
  EXPECT_EQ(call("update_thread", {{"thread", thread}}),
            R"(err {"error":"missing_thread_id","message":"update_thread requires thread.id"})");
  thread["id"] = "k";
  EXPECT_EQ(call("update_thread", {{"thread", thread}}), "err " + unavailable);
  EXPECT_EQ(call("get_thread_list"), "err " + unavailable);
  EXPECT_EQ(call("get_full_thread_object", {{"threadId", "k"}}), "err " + unavailable);
  EXPECT_EQ(call("delete_thread", {{"threadId", "k"}}), "err " + unavailable);
  EXPECT_EQ(call("set_builtin_tool_enabled", {{"toolId", "x"}, {"enabled", true}}), "err " + unavailable);
  EXPECT_EQ(call("new_thread"), R"(err "Local database is not available")");
  EXPECT_EQ(call("create_subthread_from_messages", {{"parentThreadId", "k"}, {"messageIndex", 0}}),
            R"(err "Local database is not available")");
  EXPECT_EQ(call("create_text_only_conversation_copy", {{"parentThreadId", "k"}}),
            R"(err "Local database is not available")");
}

TEST(FuzzyTitleMatch, SubsequenceIgnoringCase) {
  struct Case {
    const char* title;
    const char* search;
    bool match;
  };
  const Case cases[] = {
      {"New thread", "", true},          {"New thread", "nwthr", true},    {"New thread", "NEW", true},
      {"New thread", "thread new", false}, {"New thread", "new  t", false}, {"Ärger im Büro", "ärger büro", true},
      {"ÄRGER", "ärg", true},            {"abc", "abcd", false},           {"", "a", false},
  };
  for (const Case& c : cases) EXPECT_EQ(fuzzy_title_match(c.title, c.search), c.match) << c.title << " / " << c.search;
}

}  // namespace
}  // namespace olv::commands
