// The core commands through the dispatcher, on a headless core with its own
// data folder, as the interface and olv-ipc call them.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "platform/json/write.h"
#include "src/app/headless.h"
#include "tools/testing/log_capture.h"
#include "tools/testing/temp_dir.h"

namespace olv::commands {
namespace {

namespace fs = std::filesystem;

// Starts a headless core on a temporary data folder, sends it commands by name and compares the
// JSON answers and the files left on disk with exact expectations. SetUp makes the folder but
// leaves data_ as a mere path, so a test can place files under it before start() opens it. call()
// flattens an outcome to one string for comparison, while tests that need single fields read the
// outcome itself. A second start() in one test reads back what the first core wrote to the same
// folder.
class CoreCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(OLV_TEST_TMP);
    auto dir = test::TempDir::create(OLV_TEST_TMP, "core-commands");
    // A fatal failure in SetUp keeps the test body from running, so no body meets an empty dir_.
    ASSERT_TRUE(dir) << dir.error();
    dir_.emplace(std::move(*dir));
    // One level below the temporary folder, which leaves room beside it for "../outside" and lets
    // a test check that deleting the data spares the parent.
    data_ = dir_->path() / "data";
  }

  // A failed start is recorded without ending the test and comes back as null, so callers assert
  // on the pointer before using it.
  std::unique_ptr<app::HeadlessCore> start() {
    auto core = app::HeadlessCore::start(data_);
    EXPECT_TRUE(core) << core.error();
    return core ? std::move(*core) : nullptr;
  }

  // "ok <json>" or "err <json>", the way olv-ipc prints an answer.
  static std::string call(app::HeadlessCore& core, std::string name, json::Value args = json::Value::object()) {
    auto out = core.call(std::move(name), std::move(args));
    // The prefix is part of the compared text, so an error that carries the expected JSON still
    // fails a comparison with "ok".
    return (out.ok ? "ok " : "err ") + json::dump(out.value);
  }

  // Empty until SetUp, because creating the folder can fail and a constructor cannot use ASSERT.
  std::optional<test::TempDir> dir_;
  fs::path data_;
};

TEST_F(CoreCommandsTest, AddLogThenGetLogs) {
  auto core = start();
  ASSERT_TRUE(core);
  // The match further down covers the whole log text, so anything logged during start has to go
  // first.
  ASSERT_EQ(call(*core, "clear_logs"), "ok null");
  EXPECT_EQ(call(*core, "get_logs"), R"(ok "")");
  ASSERT_EQ(call(*core, "add_log", {{"message", "hello"}}), "ok null");
  ASSERT_EQ(call(*core, "add_log",
                 {{"message", "second"}, {"metadata", {{"zeta", 1}, {"alpha", 2}, {"side", "server"}, {"timestamp", "x"}}}}),
            "ok null");
  // Metadata that is not an object is dropped: the array here and the null below give the same two
  // fields as no metadata.
  ASSERT_EQ(call(*core, "add_log", {{"message", "third"}, {"metadata", json::Value::array({1})}}), "ok null");
  ASSERT_EQ(call(*core, "add_log", {{"message", "fourth"}, {"metadata", nullptr}}), "ok null");

  auto out = core->call("get_logs", json::Value::object());
  ASSERT_TRUE(out.ok);
  const std::string line = R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] )";
  // The fraction has 0, 3, 6 or 9 digits and the offset is spelled out: "05.123+00:00" matches,
  // "05.12+00:00" and "05Z" do not.
  const std::string stamp = R"("timestamp":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00")";
  const std::string plain = R"(  Metadata: \{"side":"js",)" + stamp + R"(\}\n)";
  // The caller's "side" and "timestamp" are overwritten, its other keys stay, and all come out in
  // alphabetical order: zeta was sent first and is printed last.
  const std::regex expected(line + R"(hello\n)" + plain + line + R"(second\n  Metadata: \{"alpha":2,"side":"js",)" + stamp +
                            R"(,"zeta":1\}\n)" + line + R"(third\n)" + plain + line + R"(fourth\n)" + plain);
  // regex_match must consume the whole text, so an extra, missing or reordered entry fails.
  EXPECT_TRUE(std::regex_match(out.value.get<std::string>(), expected)) << out.value.get<std::string>();

  ASSERT_EQ(call(*core, "clear_logs"), "ok null");
  EXPECT_EQ(call(*core, "get_logs"), R"(ok "")");
}

TEST_F(CoreCommandsTest, SettingsStartNullAndSurviveARestart) {
  {
    // The block destroys this core before the next one starts, so the value read afterwards can
    // come only from disk.
    auto core = start();
    ASSERT_TRUE(core);
    EXPECT_EQ(call(*core, "get_settings"), "ok null");
    EXPECT_EQ(call(*core, "set_settings", {{"json", {{"a", 1}}}}), "ok null");
    EXPECT_EQ(call(*core, "get_settings"), R"(ok {"a":1})");
  }
  auto core = start();
  ASSERT_TRUE(core);
  EXPECT_EQ(call(*core, "get_settings"), R"(ok {"a":1})");
  // A new document replaces the old one; nothing is merged.
  EXPECT_EQ(call(*core, "set_settings", {{"json", {{"b", 2}}}}), "ok null");
  EXPECT_EQ(call(*core, "get_settings"), R"(ok {"b":2})");
}

TEST_F(CoreCommandsTest, LegacyStoreFolderIsRemovedAndRecreated) {
  const fs::path store = data_ / "backend" / "store_db";
  fs::create_directories(store);
  std::ofstream(store / "000005.sst") << "old";
  // Installed before start(), since the lines to count are written while the store is opened.
  test::LogCapture log({"db::app_db"});
  auto core = start();
  ASSERT_TRUE(core);
  EXPECT_FALSE(fs::exists(store / "000005.sst"));
  EXPECT_TRUE(fs::is_directory(store));
  std::size_t info_lines = 0;
  // The comparison adds 0 or 1 per line; replacing the old folder is announced by exactly one info
  // line.
  for (const auto& l : log.lines()) info_lines += l.level == spdlog::level::info;
  EXPECT_EQ(info_lines, 1u);
  EXPECT_EQ(call(*core, "get_settings"), "ok null");
}

TEST_F(CoreCommandsTest, StoreFolderWithOnlyManifestIsKept) {
  const fs::path store = data_ / "backend" / "store_db";
  fs::create_directories(store);
  // Without an .sst file beside it, a MANIFEST does not mark the folder as an old store, so the
  // new database is opened next to it.
  std::ofstream(store / "MANIFEST") << "kept";
  auto core = start();
  ASSERT_TRUE(core);
  EXPECT_TRUE(fs::exists(store / "MANIFEST"));
  EXPECT_EQ(call(*core, "set_settings", {{"json", true}}), "ok null");
  EXPECT_EQ(call(*core, "get_settings"), "ok true");
}

// The database task fails; the core keeps running and the settings commands
// answer their error at once.
TEST_F(CoreCommandsTest, UnopenableStoreLeavesSettingsUnavailable) {
  // A folder under the database file's own name makes opening it fail, whatever rights the test
  // runs with.
  fs::create_directories(data_ / "backend" / "store_db" / "olv_tramel_local.default.sqlite3");
  testing::internal::CaptureStderr();
  auto core = start();
  // Ends the capture and drops the expected error output, so that messages of later checks are
  // printed again.
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(core);
  EXPECT_EQ(call(*core, "get_settings"), R"(err {"error":"get_settings","message":"Local database is not available"})");
  EXPECT_EQ(call(*core, "set_settings", {{"json", 1}}),
            R"(err {"error":"set_settings","message":"Local database is not available"})");
  // A command that needs no store still answers normally.
  EXPECT_EQ(call(*core, "is_debug_mode"), "ok false");
}

TEST_F(CoreCommandsTest, PurgePersistFolderRemovesOnlyAPlainFolderInside) {
  auto core = start();
  ASSERT_TRUE(core);
  fs::create_directories(data_ / "model" / "sub");
  std::ofstream(data_ / "model" / "sub" / "m.gguf") << "x";
  // The folder exists, so "../outside" is refused for its form and not because nothing is there.
  fs::create_directories(dir_->path() / "outside");

  // Refused arguments remove nothing.
  for (const char* bad : {"", "/", "../outside", "model/../model", ".", "./model", "model/.", "/abs/path"}) {
    // Several refused spellings, such as "./model" and "model/../model", lead to the existing
    // model folder: the text of the path decides, not where it ends up.
    auto out = core->call("purge_persist_folder", {{"persistFolder", bad}});
    EXPECT_FALSE(out.ok) << bad;
    EXPECT_EQ(out.value["status"], "error") << bad;
    EXPECT_TRUE(out.value["error_message"].is_string()) << bad;
  }
  EXPECT_TRUE(fs::exists(data_ / "model" / "sub" / "m.gguf"));
  EXPECT_TRUE(fs::exists(dir_->path() / "outside"));

  // Links that lead out of the data folder (or onto it) and plain files are
  // refused: nothing behind them is removed.
  const fs::path outside = dir_->path() / "outside";
  std::ofstream(outside / "keep.txt") << "keep";
  fs::create_directory_symlink(outside, data_ / "extra");
  // Following this link would purge the whole data folder.
  fs::create_directory_symlink(data_, data_ / "self");
  fs::create_symlink(outside / "keep.txt", data_ / "file-link");
  std::ofstream(data_ / "plain.txt") << "plain";
  const std::string escape_text =
      "persistFolder must be a relative path of plain folder names inside the data folder: ";
  // The place is checked before the kind: file-link leads to a plain file outside and gets the
  // path message, while plain.txt lies inside and gets error 20, not a directory.
  const struct {
    const char* folder;
    std::string error;
  } refused[] = {
      {"extra", escape_text + "extra"},
      {"extra/keep.txt", escape_text + "extra/keep.txt"},
      {"self", escape_text + "self"},
      {"file-link", escape_text + "file-link"},
      {"plain.txt", "Not a directory (os error 20)"},
      {"model/sub/m.gguf", "Not a directory (os error 20)"},
  };
  for (const auto& c : refused) {
    auto out = core->call("purge_persist_folder", {{"persistFolder", c.folder}});
    EXPECT_FALSE(out.ok) << c.folder;
    // A missing field reads as empty text, which shows up as a mismatch for that folder.
    EXPECT_EQ(out.value.value("error_message", ""), c.error) << c.folder;
  }
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  EXPECT_TRUE(fs::exists(data_ / "plain.txt"));
  EXPECT_TRUE(fs::exists(data_ / "model" / "sub" / "m.gguf"));
  // A link to a folder inside resolves to that folder.
  fs::create_directories(data_ / "cache" / "inner");
  fs::create_directory_symlink(data_ / "cache", data_ / "cache-link");
  EXPECT_EQ(call(*core, "purge_persist_folder", {{"persistFolder", "cache-link/inner"}}), R"(ok {"status":"ok"})");
  EXPECT_FALSE(fs::exists(data_ / "cache" / "inner"));
  // Just the last folder of the path goes; its parent stays.
  EXPECT_TRUE(fs::exists(data_ / "cache"));

  // The wrong key is refused before the command runs.
  EXPECT_EQ(call(*core, "purge_persist_folder", {{"persist_folder", "model"}}),
            "err \"invalid args `persistFolder` for command `purge_persist_folder`: command purge_persist_folder "
            "missing required key persistFolder\"");
  EXPECT_TRUE(fs::exists(data_ / "model"));

  EXPECT_EQ(call(*core, "purge_persist_folder", {{"persistFolder", "model"}}), R"(ok {"status":"ok"})");
  EXPECT_FALSE(fs::exists(data_ / "model"));
  EXPECT_TRUE(fs::exists(data_ / "backend"));
  // The expected text holds a parenthesis followed by a quote, which would end a plain raw string,
  // hence the x delimiter.
  EXPECT_EQ(call(*core, "purge_persist_folder", {{"persistFolder", "model"}}),
            R"x(err {"error_message":"No such file or directory (os error 2)","status":"error"})x");
}

TEST_F(CoreCommandsTest, DeleteAllDataTwice) {
  auto core = start();
  ASSERT_TRUE(core);
  fs::create_directories(data_ / "model");
  EXPECT_EQ(call(*core, "delete_all_data"), R"(ok {"status":"success"})");
  // The folder goes while the core is still running on it.
  EXPECT_FALSE(fs::exists(data_));
  EXPECT_TRUE(fs::exists(dir_->path()));
  // This command reports failure under "error" with its own status word, unlike
  // purge_persist_folder with "error_message".
  EXPECT_EQ(call(*core, "delete_all_data"),
            R"x(err {"error":"No such file or directory (os error 2)","status":"remove_dir_all_error"})x");
}

TEST_F(CoreCommandsTest, SmallCommands) {
  auto core = start();
  ASSERT_TRUE(core);
  // Each entry is a command, its arguments and the full answer. Empty text falls back to English.
  // For the first URL, scheme and host become lower case, the default port 80 is dropped and
  // "/a/../b" shrinks to "/b"; a bare host gains a slash, and text without a scheme is an error.
  const std::vector<std::pair<std::pair<const char*, json::Value>, std::string>> cases = {
      {{"is_debug_mode", json::Value::object()}, "ok false"},
      {{"get_model_unload_time", json::Value::object()}, "ok 3600"},
      {{"get_local_dashboard_url", json::Value::object()}, R"(ok "local-dashboard://default")"},
      {{"detect_language", {{"text", ""}}}, R"(ok "English")"},
      {{"detect_language", {{"text", "Ik ga morgen naar de winkel om brood te kopen."}}}, R"(ok "Dutch")"},
      {{"detect_language", {{"text", "Domani vado al mercato a comprare il pane."}}}, R"(ok "Italian")"},
      {{"convert_to_core_url", {{"url", "HTTP://Example.COM:80/a/../b"}}}, R"(ok "http://example.com/b")"},
      {{"convert_to_core_url", {{"url", "https://example.com"}}}, R"(ok "https://example.com/")"},
      {{"convert_to_core_url", {{"url", "example.com/path"}}}, R"(err {"error":"url_parse"})"},
      {{"convert_to_core_url", {{"url", ""}}}, R"(err {"error":"url_parse"})"},
      {{"get_installation_diagnostics", json::Value::object()},
       R"(ok {"installationId":null,"version":"0.7.31","debugReportingEnabled":false})"},
  };
  for (const auto& [request, expected] : cases) {
    EXPECT_EQ(call(*core, request.first, request.second), expected) << request.first << " " << request.second.dump();
  }
}

}  // namespace
}  // namespace olv::commands
