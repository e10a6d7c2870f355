// The small chat commands through the dispatcher: the built-in tool switches,
// reading a file as base64, the feedback entry with and without a dashboard,
// the tool-calling check, and what the database commands answer while the app
// database is not open.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "olv_dashboard/proto/service/dashboard_server.h"
#include "olv_dashboard/proto/service/unimplemented_dashboard.h"
#include "olv_dashboard/transport/server.h"
#include "platform/docstore/session.h"
#include "platform/json/parse.h"
#include "platform/json/write.h"
#include "src/app/headless.h"
#include "src/commands/chat_commands.h"
#include "src/dashboard_commands/client_holder.h"
#include "src/model_engine/model_engine.h"
#include "src/model_engine/tests/fake_backend.h"
#include "tools/testing/temp_dir.h"

namespace olv::commands {
namespace {

namespace fs = std::filesystem;
using json::Value;

// Fixture for driving the chat commands by name through a headless app core. Each test gets a
// temporary directory of its own in SetUp, but the core starts only when the test calls start(),
// so a test can change the startup services first. Most checks go through call() and compare one
// text; switch_record() and put_switch_record() reach past the commands to the stored record.
class ChatCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(OLV_TEST_TMP);
    auto dir = test::TempDir::create(OLV_TEST_TMP, "chat-commands");
    ASSERT_TRUE(dir) << dir.error();
    dir_.emplace(std::move(*dir));
  }

  // The core keeps its data in a "data" folder below the test's directory, so files a test writes
  // beside it do not mix with the app's own.
  void start(app::StartupServices services = app::startup_services()) {
    auto core = app::HeadlessCore::start(dir_->path() / "data", std::move(services));
    ASSERT_TRUE(core) << core.error();
    core_ = std::move(*core);
  }

  // Folds the outcome and the dumped JSON value into one string, so a single comparison checks
  // both. A string answer keeps its JSON quotes: the value done would read ok "done", and a null
  // value reads ok null.
  std::string call(std::string name, Value args = Value::object()) {
    auto out = core_->call(std::move(name), std::move(args));
    return (out.ok ? "ok " : "err ") + json::dump(out.value);
  }

  // The switch record as stored, without its id.
  std::string switch_record() {
    // The record is read from the database itself, not through a command, so the tests see what
    // was really stored. It needs an open app database.
    auto db = core_->state().app_db->read();
    auto doc = (*db)->table("builtin_tools_enabled").get("state");
    // The table comes with the first record.
    if (!doc && doc.error().code == docstore::ErrorCode::table_missing) return "no table";
    // Any failure other than the absent table fails the test here, while a table without the
    // record gives "none". The two cases stay apart from "no table".
    EXPECT_TRUE(doc.has_value());
    if (!doc || !*doc) return "none";
    (*doc)->erase("id");
    return json::dump(Value(**doc));
  }
  // Plants a record directly, including shapes the command itself would not write, such as a
  // switch holding a string. The read guard on the slot is enough, since the write changes the
  // database's content and not the slot.
  void put_switch_record(docstore::Document content) {
    auto db = core_->state().app_db->read();
    ASSERT_TRUE((*db)->table("builtin_tools_enabled").upsert("state", std::move(content)).has_value());
  }

  // Declared before core_, because members are destroyed in reverse order: the core goes first,
  // while the directory holding its data still has its owner.
  std::optional<test::TempDir> dir_;
  std::unique_ptr<app::HeadlessCore> core_;
};

TEST_F(ChatCommandsTest, BuiltinToolSwitches) {
  start();
  EXPECT_EQ(switch_record(), "no table");
  EXPECT_EQ(call("set_builtin_tool_enabled", {{"toolId", "web_search"}, {"enabled", false}}), "ok null");
  EXPECT_EQ(switch_record(), R"({"enabled_states":{"web_search":false}})");
  EXPECT_EQ(call("set_builtin_tool_enabled", {{"toolId", "web_search"}, {"enabled", true}}), "ok null");
  EXPECT_EQ(call("set_builtin_tool_enabled", {{"toolId", ""}, {"enabled", false}}), "ok null");
  // An empty tool id is stored like any other, and the entry for web_search stays: a call changes
  // one switch and keeps the rest.
  EXPECT_EQ(switch_record(), R"({"enabled_states":{"":false,"web_search":true}})");

  // Members besides the switches are read without complaint and dropped.
  put_switch_record({{"enabled_states", {{"calculator", true}}}, {"extra", 1}});
  EXPECT_EQ(call("set_builtin_tool_enabled", {{"toolId", "web_search"}, {"enabled", false}}), "ok null");
  EXPECT_EQ(switch_record(), R"({"enabled_states":{"calculator":true,"web_search":false}})");

  // A malformed record fails the call and stays as it was.
  put_switch_record({{"enabled_states", {{"calculator", "yes"}}}});
  // The bad switch belongs to calculator, yet a call about web_search fails too: the whole record
  // must decode before one entry can be changed.
  EXPECT_EQ(call("set_builtin_tool_enabled", {{"toolId", "web_search"}, {"enabled", false}}),
            R"(err {"error":"set_builtin_tool_enabled_get","message":"Failed to deserialize field 'enabled_states' on type 'BuiltinToolsEnabledState': invalid type: string \"yes\", expected a boolean"})");
  EXPECT_EQ(switch_record(), R"({"enabled_states":{"calculator":"yes"}})");

  // Mistyped arguments are refused before anything is read or written.
  EXPECT_EQ(call("set_builtin_tool_enabled", {{"toolId", "x"}, {"enabled", "no"}}),
            R"(err "invalid args `enabled` for command `set_builtin_tool_enabled`: invalid type: string \"no\", expected a boolean")");
  EXPECT_EQ(call("set_builtin_tool_enabled", {{"toolId", 5}, {"enabled", true}}),
            R"(err "invalid args `toolId` for command `set_builtin_tool_enabled`: invalid type: integer `5`, expected a string")");
  EXPECT_EQ(switch_record(), R"({"enabled_states":{"calculator":"yes"}})");
}

TEST_F(ChatCommandsTest, ReadFileAsBase64) {
  start();
  const fs::path folder = dir_->path();
  // Gives back the full path, so it can stand directly in a call's arguments. The stream is a
  // temporary that closes at the end of its statement, so the bytes are in the file before the
  // command reads it.
  auto write = [&](const char* name, const std::string& bytes) {
    std::ofstream(folder / name, std::ios::binary) << bytes;
    return (folder / name).string();
  };
  // Four bytes make one full group of three, "abc" as YWJj, and a single byte left over, "d" as ZA
  // with two padding signs.
  EXPECT_EQ(call("read_file_as_base64", {{"filePath", write("abcd", "abcd")}}), R"(ok "YWJjZA==")");
  EXPECT_EQ(call("read_file_as_base64", {{"filePath", write("empty", "")}}), R"(ok "")");
  // The explicit length of 5 is needed because the first byte is zero and would otherwise end the
  // string at once. The bytes 00 ff 10 give AP8Q, and 80 7f give gH8 with one padding sign.
  EXPECT_EQ(call("read_file_as_base64", {{"filePath", write("bin", std::string("\x00\xff\x10\x80\x7f", 5))}}),
            R"(ok "AP8QgH8=")");
  EXPECT_EQ(call("read_file_as_base64", {{"filePath", (folder / "missing").string()}}),
            R"x(err "Failed to read file: No such file or directory (os error 2)")x");
  // A directory is answered with the system's own error, not with the "not a regular file" text
  // the special files below get.
  EXPECT_EQ(call("read_file_as_base64", {{"filePath", folder.string()}}),
            R"x(err "Failed to read file: Is a directory (os error 21)")x");
  // Files that never end or never answer are refused at once, not read.
  const fs::path fifo = folder / "fifo";
  // Opening a FIFO for reading normally blocks until a writer comes, and none ever does here, so a
  // command that simply opened the path would hang the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo.string(), std::string("/dev/zero"), std::string("/dev/null")}) {
    EXPECT_EQ(call("read_file_as_base64", {{"filePath", path}}), R"(err "Failed to read file: not a regular file")")
        << path;
  }
  // As read_file_bytes: at most 256 MiB, and no path that names two files.
  const fs::path huge = folder / "huge";
  { std::ofstream(huge, std::ios::binary); }
  // One byte over the limit: 256 shifted left by 20 is 268435456, and the file gets 268435457.
  // Resizing spares the test from writing that content itself.
  fs::resize_file(huge, (std::uint64_t{256} << 20) + 1);
  EXPECT_EQ(call("read_file_as_base64", {{"filePath", huge.string()}}),
            R"(err "Failed to read file: file is larger than 268435456 bytes")");
  // The length of 5 covers the NUL and ".png". A system call would stop at the NUL and open
  // "abcd", which write() has just created, while a look at the ending would see a .png file; so
  // the refusal cannot come from a missing file.
  EXPECT_EQ(call("read_file_as_base64", {{"filePath", write("abcd", "abcd") + std::string("\0.png", 5)}}),
            R"(err "Failed to read file: file name contained an unexpected NUL byte")");
}

TEST_F(ChatCommandsTest, FeedbackWithoutDashboard) {
  start();
  const Value entry = {{"rating", -1},
                       {"answerOk", "no"},
                       {"timestamp", 5},
                       {"thread", {{{"role", "user"}, {"message", "q \"x\""}}}},
                       {"workspaceId", "w"}};
  // Reaching the missing client shows that the arguments were accepted, here without any groupId.
  EXPECT_EQ(call("create_feedback_entry", {{"entry", entry}, {"token", "t"}, {"workspaceId", "w"}}),
            R"(err "Dashboard client not initialized")");
  // An entry may also come as an array, its fields by position: rating, answerOk, timestamp,
  // thread, workspaceId. A null groupId is accepted as well.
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
  // One above 127, the largest value a signed 8-bit rating can hold.
  big["rating"] = 128;
  Value fraction = entry;
  fraction["timestamp"] = 1.5;
  const Case cases[] = {
      {no_rating, "missing field `rating`"},
      {big, "invalid value: integer `128`, expected i8"},
      {fraction, "invalid type: floating point `1.5`, expected u64"},
      {Value{1, "yes", 5}, "invalid length 3, expected struct SimpleFeedbackEntry with 5 elements"},
  };
  // No dashboard is connected here either, yet the answers name the argument: the entry is decoded
  // before the client is looked for.
  for (const Case& c : cases) {
    EXPECT_EQ(call("create_feedback_entry", {{"entry", c.entry}, {"token", "t"}, {"workspaceId", "w"}}),
              prefix + c.cause + "\"");
  }
}

TEST_F(ChatCommandsTest, DatabaseCommandsWhileTheDatabaseIsClosed) {
  app::StartupServices services = app::startup_services();
  // Without an opener the core still starts, only with its database slot unfilled.
  services.open_app_database = nullptr;
  start(std::move(services));
  const std::string unavailable = R"({"error":"database_unavailable","message":"Local database is not available"})";
  Value thread = {{"id", "  "}, {"messages", Value::array()}, {"settings", {{"creativity", 1}, {"systemPrompt", ""}}}};
  // An id of blanks counts as missing, and this is checked before the database: the same call with
  // the id "k" gets the database error instead.
  EXPECT_EQ(call("update_thread", {{"thread", thread}}),
            R"(err {"error":"missing_thread_id","message":"update_thread requires thread.id"})");
  thread["id"] = "k";
  EXPECT_EQ(call("update_thread", {{"thread", thread}}), "err " + unavailable);
  EXPECT_EQ(call("get_thread_list"), "err " + unavailable);
  EXPECT_EQ(call("get_full_thread_object", {{"threadId", "k"}}), "err " + unavailable);
  EXPECT_EQ(call("delete_thread", {{"threadId", "k"}}), "err " + unavailable);
  EXPECT_EQ(call("set_builtin_tool_enabled", {{"toolId", "x"}, {"enabled", true}}), "err " + unavailable);
  // From here on the commands answer the failure as a plain string, where those above give an
  // object with error and message.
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
  // The search characters must occur in the title in order, with gaps allowed: "nwthr" skips the e
  // and the space of "New thread". Each one uses up a title character, so "new  t" with two spaces
  // fails on a title with one. An empty search matches, and case is ignored beyond ASCII too, as
  // in Ä and ä.
  const Case cases[] = {
      {"New thread", "", true},          {"New thread", "nwthr", true},    {"New thread", "NEW", true},
      {"New thread", "thread new", false}, {"New thread", "new  t", false}, {"Ärger im Büro", "ärger büro", true},
      {"ÄRGER", "ärg", true},            {"abc", "abcd", false},           {"", "a", false},
  };
  for (const Case& c : cases) EXPECT_EQ(fuzzy_title_match(c.title, c.search), c.match) << c.title << " / " << c.search;
}

// A backend whose inferred window the test sets.
class WindowBackend : public model_engine::testing::FakeBackend {
 public:
  // Unset means the backend knows no window. The engine shares the backend with the test, so a
  // change here takes effect on the next call without registering again.
  std::optional<std::uint32_t> inferred;
  std::optional<std::uint32_t> get_inferred_token_length() override { return inferred; }
};

TEST_F(ChatCommandsTest, ToolcallingSupport) {
  start();
  auto backend = std::make_shared<WindowBackend>();
  backend->attributes = {model_engine::LlmAttribute::tool_calling};
  auto plain = std::make_shared<WindowBackend>();
  plain->attributes = {model_engine::LlmAttribute::vision};
  auto& engine = *core_->state().model_engine;
  // "tools" and "bare" share one backend and differ only in their registered settings. "plain" has
  // a large enough window but no tool_calling attribute, so its refusal can come from the
  // attribute alone.
  engine.register_llm("tools", backend, Value{{"tokenWindow", 65536}, {"other", {{"x", 1}}}});
  engine.register_llm("bare", backend, std::nullopt);
  engine.register_llm("plain", plain, Value{{"tokenWindow", 65536}});

  auto thread = [](Value model_settings) {
    return Value{{"id", "t"},
                 {"messages", Value::array()},
                 {"settings", {{"creativity", 1}, {"systemPrompt", ""}}},
                 {"modelSettings", std::move(model_settings)}};
  };
  // Leaving out `extra` sends no extraOptions at all, while Value(nullptr) sends them as null;
  // both forms are tested below.
  auto check = [&](std::string model, Value model_settings, std::optional<Value> extra = std::nullopt) {
    Value args = {{"modelId", std::move(model)}, {"thread", thread(std::move(model_settings))}};
    if (extra) args["extraOptions"] = *extra;
    return call("is_toolcalling_supported", std::move(args));
  };
  const std::string ok = R"(ok "supported")", small = R"(ok "unsupported_too_small_token_window")";
  backend->inferred = 40000;
  EXPECT_EQ(check("plain", Value::object()), R"(ok "unsupported_llm")");
  EXPECT_EQ(check("tools", Value::object()), ok);
  // Thread settings over the registered ones, extra options over both.
  EXPECT_EQ(check("tools", {{"tokenWindow", 16384}}), small);
  EXPECT_EQ(check("tools", {{"tokenWindow", 16384}}, Value{{"tokenWindow", 32768}}), ok);
  // The boundary is 32768 tokens, itself included: 32767 is too small and 32768 is enough.
  EXPECT_EQ(check("tools", {{"tokenWindow", 32767}}), small);
  EXPECT_EQ(check("tools", {{"tokenWindow", 32768}}), ok);
  // A tokenWindow that is present but no non-negative integer counts as too small. It falls back
  // neither to the registered 65536 nor to the backend's 40000, either of which would have been
  // enough.
  for (const Value& odd : {Value(40000.0), Value("65536"), Value(-40000), Value(nullptr)}) {
    EXPECT_EQ(check("tools", {{"tokenWindow", odd}}), small) << odd;
  }
  // Null model settings replace the registered ones: the backend's own window decides.
  EXPECT_EQ(check("tools", nullptr), ok);
  EXPECT_EQ(check("tools", nullptr, Value(nullptr)), ok);  // null extra options count as none
  backend->inferred = 32767;
  // The same call as before with a smaller inferred window: the registered 65536 would still give
  // "supported", so it is really out of play.
  EXPECT_EQ(check("tools", nullptr), small);
  EXPECT_EQ(check("bare", Value::object()), small);
  backend->inferred = std::nullopt;
  // A window that nobody knows counts as too small, not as unlimited.
  EXPECT_EQ(check("bare", Value::object()), small);
  // A window given with the request is enough even when the backend infers none.
  EXPECT_EQ(check("bare", Value::object(), Value{{"tokenWindow", 131072}}), ok);

  EXPECT_EQ(check("nope", Value::object()),
            R"(err {"error":"cant_get_llm","message":"No model registered for id nope"})");
}

// A dashboard that keeps what AddFeedbackEntry received.
class FeedbackDashboard : public olv_dashboard::UnimplementedDashboard {
 public:
  struct Seen {
    olv_dashboard::AddFeedbackEntryObj message;
    std::vector<std::string> authorization;
  };
  // The members are mutable because the service methods are const. The lock guards `seen`, which
  // the server's calls fill and the test reads.
  mutable std::mutex mutex;
  mutable std::vector<Seen> seen;
  mutable std::optional<olv_dashboard::Status> refusal;

  olv_dashboard::CallResult<olv_dashboard::GetInfoReply> get_info(
      olv_dashboard::Request<olv_dashboard::GetInfoObj>) const override {
    return olv_dashboard::transport::reply(olv_dashboard::GetInfoReply{});
  }
  olv_dashboard::CallResult<olv_dashboard::StandardReply> add_feedback_entry(
      olv_dashboard::Request<olv_dashboard::AddFeedbackEntryObj> request) const override {
    std::lock_guard lock(mutex);
    Seen s{request.message, {}};
    // Collects every value of the header, so a token sent twice would show up as two entries.
    for (auto value : request.metadata.get_all("authorization")) s.authorization.emplace_back(value);
    // Recorded before the refusal is looked at, so refused entries count in `seen` too.
    seen.push_back(std::move(s));
    if (refusal) return std::unexpected(*refusal);
    // A reply that reports a failure is still a delivered entry.
    return olv_dashboard::transport::reply(olv_dashboard::StandardReply{"nope", "error"});
  }
};

TEST_F(ChatCommandsTest, FeedbackToTheDashboard) {
  start();
  auto dashboard = std::make_shared<FeedbackDashboard>();
  olv_dashboard::transport::ServerOptions options;
  options.services.push_back(std::make_shared<olv_dashboard::DashboardServer>(dashboard));
  // Port 0 lets the system pick a free port; the address below asks the server which one it got.
  auto listener = olv_dashboard::transport::Listener::bind("127.0.0.1", 0);
  ASSERT_TRUE(listener) << listener.error();
  auto server = olv_dashboard::transport::Server::start(std::move(*listener), std::move(options));
  ASSERT_TRUE(server) << server.error();
  auto address = url::parse("http://127.0.0.1:" + std::to_string((*server)->port()));
  ASSERT_TRUE(address);
  auto holder = dashboard_client::DashboardClientHolder::connect(*address);
  ASSERT_TRUE(holder) << holder.error();
  // The client is put into the running core's slot, where the command finds it; the core was
  // started before the dashboard existed.
  core_->state().dashboard_client->write()->emplace(std::move(*holder));

  // Quotes, a backslash, a line break and non-ASCII characters, to show that the text survives
  // being written as JSON inside a string field of the message.
  const std::string text = "say \"hi\"\\ \n\u00e9\u2603";
  // The workspace inside the entry differs from the "w1" given as argument, so the checks can tell
  // which of them ends up in the message and which in its content.
  const Value entry = {{"rating", -3},
                       {"answerOk", "no"},
                       {"timestamp", 1700000000123u},
                       {"thread", {{{"role", "user"}, {"message", text}}, {{"role", "assistant"}, {"message", ""}}}},
                       {"workspaceId", "inside"}};
  EXPECT_EQ(call("create_feedback_entry", {{"entry", entry}, {"token", "tok en"}, {"workspaceId", "w1"}}),
            R"(ok "feedback_created")");
  EXPECT_EQ(call("create_feedback_entry", {{"entry", {1, "yes", 5, Value::array(), "w"}},
                                           {"token", ""},
                                           {"workspaceId", "w"},
                                           {"groupId", ""}}),
            R"(ok "feedback_created")");
  {
    std::lock_guard lock(dashboard->mutex);
    ASSERT_EQ(dashboard->seen.size(), 2u);
    const auto& first = dashboard->seen[0];
    EXPECT_EQ(first.message.workspace_id, "w1");
    EXPECT_EQ(first.message.timestamp, 1700000000123u);
    EXPECT_FALSE(first.message.group_id.has_value());
    EXPECT_EQ(first.authorization, std::vector<std::string>{"tok en"});
    auto stored = json::parse(first.message.feedback_content);
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["thread"][0]["message"], text);
    EXPECT_EQ((*stored)["workspaceId"], "inside");
    // A search from the end limited to position 0 tests for a prefix. It fixes the order of the
    // members, which the parsed comparison above would not notice.
    EXPECT_EQ(first.message.feedback_content.rfind(
                  R"({"rating":-3,"answerOk":"no","timestamp":1700000000123,"thread":[{"role":"user","message":"say \")", 0),
              0u)
        << first.message.feedback_content;
    const auto& second = dashboard->seen[1];
    // The entry sent by position is delivered as an object with named members.
    EXPECT_EQ(second.message.feedback_content,
              R"({"rating":1,"answerOk":"yes","timestamp":5,"thread":[],"workspaceId":"w"})");
    // An empty groupId travels as an empty string and is not taken for an absent one; an empty
    // token likewise still sends its header.
    EXPECT_EQ(second.message.group_id, std::optional<std::string>(""));
    EXPECT_EQ(second.authorization, std::vector<std::string>{""});
  }

  // Refusals of the dashboard and tokens that cannot travel end the call.
  dashboard->refusal = olv_dashboard::Status{olv_dashboard::StatusCode::PermissionDenied, "not a member", {}, {}};
  const std::string refused = call("create_feedback_entry", {{"entry", entry}, {"token", "t"}, {"workspaceId", "w"}});
  // Only the start of the text and the dashboard's message are compared, which leaves the wording
  // between them open.
  EXPECT_EQ(refused.rfind("err \"Failed to send feedback to dashboard: code: ", 0), 0u) << refused;
  EXPECT_NE(refused.find("not a member"), std::string::npos) << refused;
  // A line break is not allowed in a header value, so this call fails before anything reaches the
  // dashboard.
  const std::string bad_token =
      call("create_feedback_entry", {{"entry", entry}, {"token", "a\nb"}, {"workspaceId", "w"}});
  EXPECT_EQ(bad_token.rfind("err \"Failed to send feedback to dashboard: ", 0), 0u) << bad_token;
  std::lock_guard lock(dashboard->mutex);
  // Two delivered entries and the refused one; the entry with the bad token never arrived.
  EXPECT_EQ(dashboard->seen.size(), 3u);
}

}  // namespace
}  // namespace olv::commands
