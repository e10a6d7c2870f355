// The registry commands through the command table: list, info, base URL and
// the folder validation with its report and log records; the install request
// reader and get_str_arg.
#include <gtest/gtest.h>

#include <future>

#include "platform/json/write.h"
#include "src/command_bindings/dispatcher.h"
#include "src/command_bindings/registrations.h"
#include "src/extensions/discovery.h"
#include "src/extensions/install_request.h"
#include "src/extensions/tests/fixtures.h"
#include "src/state/headless_host.h"
#include "tools/testing/log_capture.h"
#include "tools/testing/temp_dir.h"

namespace olv::extensions {
namespace {

namespace fs = std::filesystem;
using testing::make_extension;
using testing::write_file;

// Sends commands by name through a real dispatcher and compares the whole JSON answer as text, so
// key names and key order are pinned too. SetUp puts an empty manager into state_ before the
// dispatcher receives it; tests then fill that same manager through its write lock, and the
// commands see the change. call() turns the callback answer into a returned string, and validate()
// is a shorthand on top of it. The last tests also call the request reader and get_str_arg
// directly, without the table.
class RegistryCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(OLV_TEST_TMP);
    auto d = test::TempDir::create(OLV_TEST_TMP, "ext-commands");
    ASSERT_TRUE(d) << d.error();
    dir_.emplace(std::move(*d));
    auto table = std::make_shared<command_bindings::Table>();
    command_bindings::register_extension_commands(*table);
    state_.extension_manager = std::make_shared<runtime::RwLock<ExtensionManager>>();
    dispatcher_.emplace(table, state_, std::make_shared<state::HeadlessHost>(dir_->path()));
  }

  // The answer as compact JSON text, rejections prefixed with "error: ".
  std::string call(std::string command, json::Value args = json::Value::object()) {
    std::promise<command_bindings::Answer> answer;
    // Taken before the dispatch, so get() below can wait for the callback. That wait has no time
    // limit: a command that never answers hangs the test. It also keeps the promise, captured by
    // reference, alive until the answer is in.
    auto future = answer.get_future();
    command_bindings::Call c{std::move(command), std::move(args), std::nullopt, "main"};
    EXPECT_TRUE(dispatcher_->dispatch(std::move(c), [&](command_bindings::Answer a) { answer.set_value(std::move(a)); }));
    auto a = future.get();
    // The error is dumped as JSON as well, so a text error keeps its quotes in the expected
    // strings.
    return a ? json::dump(*a) : "error: " + json::dump(a.error());
  }

  std::string validate(const fs::path& path) { return call("validate_extension", {{"path", path.string()}}); }

  std::optional<test::TempDir> dir_;
  state::AppState state_;
  // Declared last and so destroyed first, while state_ and dir_ still exist.
  std::optional<command_bindings::Dispatcher> dispatcher_;
};

TEST_F(RegistryCommands, EmptyRegistry) {
  // An empty registry is a normal answer, whereas a base URL that was never set is a rejection.
  EXPECT_EQ(call("list_extensions"), "[]");
  EXPECT_EQ(call("get_extension_base_url"), R"(error: "extension server is not running")");
  EXPECT_EQ(call("get_extension_info", {{"extensionId", "x"}}), R"(error: "extension not found: x")");
  EXPECT_EQ(call("get_extension_info", json::Value::object()),
            R"(error: "invalid args `extensionId` for command `get_extension_info`: command get_extension_info missing required key extensionId")");
}

TEST_F(RegistryCommands, ReadsTheRegistry) {
  const fs::path root = dir_->path() / "extensions";
  make_extension(root / "demo", "demo", "Demo");
  // Created after demo but expected first in the list below, so the order does not follow
  // creation.
  make_extension(root / "alpha", "alpha", "Alpha");
  auto found = discover_extensions(root);
  ASSERT_TRUE(found) << found.error();
  {
    // The block ends the write lock before the first call(). Held any longer, it would block the
    // command that reads the manager while call() waits for its answer.
    auto m = state_.extension_manager->write();
    m->root = root;
    m->base_url = "http://127.0.0.1:4321";
    m->extensions = std::move(*found);
  }
  const std::string demo_info = R"({"id":"demo","name":"Demo","version":"1.0","author":"","description":"",)"
                                R"("entry":"index.html","permissions":[],"hasNativeCode":false,"nativeFunctions":[],)"
                                R"("installedPath":")" + (root / "demo").string() + R"(","installType":"installed"})";
  EXPECT_EQ(call("get_extension_info", {{"extensionId", "demo"}}), demo_info);
  // Ids are matched with their case: "Demo" is the name, not the id.
  EXPECT_EQ(call("get_extension_info", {{"extensionId", "Demo"}}), R"(error: "extension not found: Demo")");
  auto list = json::parse(call("list_extensions"));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0]["id"], "alpha");
  EXPECT_EQ((*list)[1]["id"], "demo");
  EXPECT_EQ(call("get_extension_base_url"), R"("http://127.0.0.1:4321")");
}

TEST_F(RegistryCommands, ValidationReports) {
  const fs::path d = dir_->path();
  write_file(d / "plain-file", "x");
  fs::create_directories(d / "no-manifest");
  // A folder with the manifest's name: it exists, so the report speaks of a failed read and not of
  // a missing file.
  fs::create_directories(d / "manifest-folder" / "extension.json");
  // Without "entry". The text is 35 characters long, and the gap is only certain at the closing
  // brace, hence column 35 in the report.
  write_file(d / "bad-json" / "extension.json", R"({"id":"x","name":"n","version":"1"})");
  // The byte 0xff cannot occur in UTF-8. The text is checked before the JSON is parsed, so this
  // counts as a read error.
  write_file(d / "bad-utf8" / "extension.json", "{\"id\":\"\xff\"}");
  // Two independent faults: the capital in the id does not stop the check of the entry file, and
  // both are reported in that order.
  write_file(d / "two-problems" / "extension.json", R"({"id":"Bad","name":"n","version":"1","entry":"missing.html"})");
  // Neither program file is there, but only 'tool' is reported: a binary for another platform may
  // be absent.
  make_extension(d / "native", "native", "Native",
                 R"("permissions":["native_code"],"native":{"binaries":[)"
                 R"({"id":"tool","path":"bin/tool","targets":["linux"],"functions":["run"]},)"
                 R"({"id":"mac","path":"bin/mac","targets":["macos"],"functions":["run"]}]})");
  make_extension(d / "fine", "fine", "Fine");

  struct Case {
    std::string path;
    std::string report;
  };
  // Paths are pasted into the expected JSON unescaped, which works as long as the temporary
  // folder's path holds no quote or backslash.
  const std::vector<Case> cases = {
      {"", R"({"valid":false,"errors":["path does not exist: "]})"},
      {(d / "plain-file").string(), R"({"valid":false,"errors":["path is not a directory: )" + (d / "plain-file").string() + "\"]}"},
      {(d / "no-manifest").string(), R"({"valid":false,"errors":["missing extension.json"]})"},
      {(d / "manifest-folder").string(), R"({"valid":false,"errors":["could not read extension.json: Is a directory"]})"},
      {(d / "bad-json").string(), R"({"valid":false,"errors":["invalid extension.json: missing field `entry` at line 1 column 35"]})"},
      {(d / "bad-utf8").string(), R"({"valid":false,"errors":["could not read extension.json: stream did not contain valid UTF-8"]})"},
      {(d / "two-problems").string(),
       R"({"valid":false,"errors":["extension id may only contain lowercase ascii letters, numbers, '-' and '_'",)"
       R"("entry file 'missing.html' does not exist"]})"},
      {(d / "native").string(), R"({"valid":false,"errors":["native binary 'tool' file does not exist at 'bin/tool'"]})"},
      {(d / "fine").string(), R"({"valid":true,"errors":[]})"},
  };
  // An invalid folder is still a successful command: the faults are in the report, and no answer
  // starts with "error: ".
  for (const auto& c : cases) EXPECT_EQ(call("validate_extension", {{"path", c.path}}), c.report) << c.path;
}

TEST_F(RegistryCommands, ValidationLogsItsSteps) {
  write_file(dir_->path() / "x" / "extension.json", R"({"id":"Bad","name":"n","version":"1","entry":"missing.html"})");
  // Has to exist before the validation runs, or the records would be missed.
  test::LogCapture capture({"extensions::validation"});
  validate(dir_->path() / "x");
  std::vector<std::string> messages;
  for (const auto& text : capture.texts()) {
    // The message, without its fields.
    std::size_t cut = text.size();
    // find() gives npos, the largest size_t, for a field that is absent, so min leaves the cut
    // alone. The space and "=" matter: "validating extension path path=/a" is cut at the second
    // "path", not the first.
    for (const char* field : {" path=", " manifest_path=", " id="}) cut = std::min(cut, text.find(field));
    messages.push_back(text.substr(0, cut));
  }
  // Both faults are logged, and the closing record follows although validation failed.
  EXPECT_EQ(messages, (std::vector<std::string>{"validating extension path", "checking extension manifest",
                                                "parsed extension manifest", "extension manifest schema validation failed",
                                                "extension entry file is missing", "extension validation completed"}));
}

TEST_F(RegistryCommands, InstallRequestIsReadBeforeTheCommandRuns) {
  json::Value request = {{"dashboardExtensionId", "d1"}, {"extensionId", "e"},       {"name", "N"},
                         {"version", "1"},               {"payloadUrl", "http://p"}, {"payloadSha256", "ab"},
                         {"packageUrl", nullptr},        {"extra", 5}};
  // Read fine: the command runs and stops at the registry without a root.
  EXPECT_EQ(call("install_dashboard_extension", {{"extension", request}}),
            R"(error: "extension manager root is not initialized")");
  // With two fields gone only one is named: `name`, although payloadUrl was erased first.
  auto missing = request;
  missing.erase("payloadUrl");
  missing.erase("name");
  EXPECT_EQ(call("install_dashboard_extension", {{"extension", missing}}),
            R"(error: "invalid args `extension` for command `install_dashboard_extension`: missing field `name`")");
  auto null_version = request;
  // null is accepted for packageUrl in the request above, but not for a required text such as
  // version.
  null_version["version"] = nullptr;
  EXPECT_EQ(call("install_dashboard_extension", {{"extension", null_version}}),
            R"(error: "invalid args `extension` for command `install_dashboard_extension`: invalid type: null, expected a string")");

  // Reads the same JSON without the command, since the command's answer does not show the fields.
  auto read = json::read<DashboardExtensionInstallRequest>(request);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->dashboard_extension_id, "d1");
  EXPECT_FALSE(read->package_url);
  // Two characters are taken as they are: the reader does not check the form of the digest.
  EXPECT_EQ(read->payload_sha256, "ab");
}

TEST(GetStrArg, OnlyStringsCount) {
  const json::Value args = {{"s", "text"}, {"empty", ""}, {"n", 5}, {"null", nullptr}, {"a", json::Value::array()}};
  EXPECT_EQ(get_str_arg(args, "s"), "text");
  // An empty string is a value, distinct from an absent key.
  EXPECT_EQ(get_str_arg(args, "empty"), "");
  // The number 5 is not turned into "5", and null counts the same as a missing key.
  for (const char* key : {"n", "null", "a", "absent"}) EXPECT_FALSE(get_str_arg(args, key)) << key;
  // Arguments that are no object have no keys: the array holds the text "s" and still gives
  // nothing.
  EXPECT_FALSE(get_str_arg(json::Value::array({"s"}), "s"));
  EXPECT_FALSE(get_str_arg(json::Value(nullptr), "s"));
}

}  // namespace
}  // namespace olv::extensions
