// Settings, registry information, the file dialog and capability discovery
// through extension_invoke.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "src/db/settings.h"
#include "src/extensions/commands/filesystem/file_dialog.h"
#include "src/extensions/commands/tests/host_fixture.h"

namespace olv::extensions::host {
namespace {

using testing::extension;

const std::vector<std::string> kAll = {"get_settings", "set_settings", "get_model_unload_time",
                                       "get_extension_info", "list_extensions", "open_file_dialog"};

struct AppCommandsTest : ::testing::Test {
  testing::HostFixture f;
  void SetUp() override {
    f.open_app_db();
    f.add(extension("x", kAll, "Zed"));
    f.add(extension("quiet", {}, "Alpha"));
  }
};

TEST_F(AppCommandsTest, SettingsAreTheInterfaceRecord) {
  EXPECT_EQ(f.call("x", "get_settings"), "null");  // never written
  EXPECT_EQ(f.call("x", "set_settings", {{"json", {{"a", 1}}}}), R"({"ok":true})");
  auto stored = db::load_settings(f.session());
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, json::Value({{"a", 1}}));
  ASSERT_TRUE(db::store_settings(f.session(), {{"theme", "dark"}, {"b", 2}}));
  EXPECT_EQ(f.call("x", "get_settings"), R"({"b":2,"theme":"dark"})");
  // No "json" key: the whole object is the document; a null one stores null.
  EXPECT_EQ(f.call("x", "set_settings", {{"c", 3}}), R"({"ok":true})");
  EXPECT_EQ(f.call("x", "get_settings"), R"({"c":3})");
  EXPECT_EQ(f.call("x", "set_settings", {{"json", nullptr}, {"c", 4}}), R"({"ok":true})");
  EXPECT_EQ(f.call("x", "get_settings"), "null");

  testing::HostFixture unopened;
  unopened.add(extension("x", kAll));
  EXPECT_EQ(unopened.call("x", "get_settings"), "error: database not initialized");
  EXPECT_EQ(unopened.call("x", "set_settings", {{"json", 1}}), "error: database not initialized");
  EXPECT_EQ(unopened.call("x", "get_model_unload_time"), "3600");
}

TEST_F(AppCommandsTest, ExtensionInfo) {
  auto id_of = [&](json::Value args) {
    auto text = f.call("x", "get_extension_info", std::move(args));
    auto v = json::Value::parse(text, nullptr, false);
    return v.is_object() ? v["id"].get<std::string>() + " " + v["name"].get<std::string>() : text;
  };
  EXPECT_EQ(id_of(json::Value::object()), "x Zed");
  EXPECT_EQ(id_of({{"targetExtensionId", 5}}), "x Zed");
  EXPECT_EQ(id_of({{"targetExtensionId", 5}, {"target_extension_id", "quiet"}}), "quiet Alpha");
  EXPECT_EQ(id_of({{"targetExtensionId", "quiet"}, {"target_extension_id", "x"}}), "quiet Alpha");
  EXPECT_EQ(id_of({{"targetExtensionId", ""}}), "error: extension not found: ");
  EXPECT_EQ(id_of({{"targetExtensionId", "Quiet"}}), "error: extension not found: Quiet");
  // Keys leave in byte order.
  EXPECT_EQ(f.call("x", "get_extension_info", {{"targetExtensionId", "quiet"}}),
            R"({"author":"","description":"","entry":"index.html","hasNativeCode":false,"id":"quiet",)"
            R"("installType":"installed","installedPath":"/extensions/quiet","name":"Alpha","nativeFunctions":[],)"
            R"("permissions":[],"version":"1.0"})");
  auto list = json::Value::parse(f.call("x", "list_extensions"));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], "quiet");
  EXPECT_EQ(list[1]["id"], "x");
}

TEST_F(AppCommandsTest, FileDialog) {
  auto* host = static_cast<state::HeadlessHost*>(f.ctx.host.get());
  std::vector<state::FileDialogRequest> seen;
  state::FileDialogOutcome next;
  host->script_file_dialog([&](const state::FileDialogRequest& r, state::FileDialogDone done) {
    seen.push_back(r);
    // Answered from another thread, as a window shell does.
    std::thread([done = std::move(done), next]() { done(next); }).join();
  });

  next = std::nullopt;
  EXPECT_EQ(f.call("x", "open_file_dialog", {{"multiple", true}}), "null");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].multiple);

  const auto a = f.dir->path() / "a.txt";
  std::ofstream(a) << "a";
  next = std::vector<std::string>{a.string()};
  const json::Value filters = json::Value::array(
      {{{"name", "Docs"}, {"extensions", {" md ", "", 5}}}, {{"extensions", {" "}}}, {{"extensions", "txt"}}, 7,
       {{"name", 5}, {"extensions", {"txt"}}}, {{"name", ""}, {"extensions", {"csv"}}}});
  EXPECT_EQ(f.call("x", "open_file_dialog", {{"multiple", "true"}, {"filters", filters}}), json::dump(json::Value(a.string())));
  EXPECT_FALSE(seen[1].multiple);
  ASSERT_EQ(seen[1].filters.size(), 3u);
  EXPECT_EQ(seen[1].filters[0].name, "Docs");
  EXPECT_EQ(seen[1].filters[0].extensions, std::vector<std::string>{"md"});
  EXPECT_EQ(seen[1].filters[1].name, "Files");
  EXPECT_EQ(seen[1].filters[2].name, "");
  // Only what was picked, for the extension it was picked for.
  const PickedFiles& picked = *f.ctx.state.picked_files;
  EXPECT_TRUE(picked.contains("x", f.dir->path() / "." / "a.txt"));
  EXPECT_FALSE(picked.contains("quiet", a));
  EXPECT_FALSE(picked.contains("x", f.dir->path() / "b.txt"));

  next = std::vector<std::string>{"/tmp/b\xff.txt", "/tmp/c.txt"};
  EXPECT_EQ(f.call("x", "open_file_dialog", {{"multiple", true}}), "[\"/tmp/b\xef\xbf\xbd.txt\",\"/tmp/c.txt\"]");

  host->script_file_dialog({});  // no dialog can be shown
  EXPECT_EQ(f.call("x", "open_file_dialog"), "error: file dialog callback failed: channel closed");
}

TEST_F(AppCommandsTest, AppInfoWithoutPermissions) {
  auto info = json::Value::parse(f.call("quiet", "get_app_info", nullptr));
  std::vector<std::string> keys;
  for (auto it = info.begin(); it != info.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"apiVersion", "app", "email", "extensionId", "extensionStorage",
                                            "filesystem", "mcp", "nativeCode", "storage", "tools"}));
  EXPECT_EQ(json::dump(info["email"]),
            R"({"apiVersion":1,"commands":["send_email"],"enabled":false,"supportsAttachments":false,"supportsBcc":false,)"
            R"("supportsCcAuthenticatedUser":true,"supportsFromAuthenticatedUser":true,"supportsReplyToAuthenticatedUser":true})");
  EXPECT_EQ(json::dump(info["filesystem"]),
            R"({"aliasRoot":"/extension","apiVersion":1,"authentication":"host-proxied","commands":[],"enabled":false,)"
            R"("persistedRootPattern":"/extensions/<extension-id>","requiresDashboardToken":false,"supportsFiles":true})");
  EXPECT_EQ(json::dump(info["extensionStorage"]),
            R"({"apiVersion":1,"commands":[],"enabled":false,"persistedRootPattern":"/extensions/<extension-id>",)"
            R"("requiresActiveArtifactEndpoint":true,"root":"/extension","supportsFiles":true})");
  EXPECT_EQ(json::dump(info["nativeCode"]), R"({"enabled":false,"functions":[],"protocol":"stdio-json-v1"})");
  EXPECT_EQ(json::dump(info["storage"]),
            R"({"apiVersion":1,"commands":["storage_put","storage_get","storage_delete","storage_list"],"enabled":false})");
  EXPECT_EQ(json::dump(info["mcp"]),
            R"({"apiVersion":1,"commands":["mcp_list_resources","mcp_invoke_tool"],"enabled":true,)"
            R"("servers":[{"id":"olv-tramel-builtin","kind":"builtin","name":"Olv Tramel built-in tools"}]})");
  EXPECT_EQ(info["tools"]["enabled"], true);
  EXPECT_EQ(info["tools"]["tools"].size(), 7u);
  EXPECT_TRUE(json::dump(info["tools"]["tools"][1]).starts_with(R"({"capability":"web_search","description":"Sea)"));
  EXPECT_EQ(info["extensionId"], "quiet");
  EXPECT_EQ(info["app"], "olv-tramel");
}

TEST_F(AppCommandsTest, AppInfoFollowsThePermissions) {
  auto commands = [&](const std::string& id) {
    auto info = json::Value::parse(f.call(id, "get_app_info"));
    return json::dump(info["filesystem"]["commands"]) + " " + json::dump(info["filesystem"]["enabled"]) + " " +
           json::dump(info["extensionStorage"]["enabled"]) + " " + json::dump(info["email"]["enabled"]) + " " +
           json::dump(info["storage"]["enabled"]);
  };
  f.add(extension("r", {"filesystem_read"}));
  f.add(extension("wd", {"filesystem_write", "filesystem_delete", "send_email"}));
  f.add(extension("rw", {"filesystem_read", "filesystem_write", "storage"}));
  EXPECT_EQ(commands("r"),
            R"(["getFile","filesystem_get_file","getDownloadLinkFile","filesystem_get_download_link_file","listDir",)"
            R"("filesystem_list_dir"] true false false false)");
  EXPECT_EQ(commands("wd"), R"(["uploadFile","filesystem_upload_file","deleteFile","filesystem_delete_file"] true false true false)");
  EXPECT_TRUE(commands("rw").starts_with(R"(["uploadFile","filesystem_upload_file","getFile")"));
  EXPECT_TRUE(commands("rw").ends_with("true true false true"));

  auto native = extension("n", {"native_code"});
  native.manifest.native = ExtensionNativeConfig{{{.id = "a", .path = "bin/a", .functions = {"run", "stop"}},
                                                  {.id = "b", .path = "bin/b", .functions = {"stop", "go"}}}};
  f.add(native);
  auto info = json::Value::parse(f.call("n", "get_app_info"));
  EXPECT_EQ(json::dump(info["nativeCode"]), R"({"enabled":true,"functions":["run","stop","go"],"protocol":"stdio-json-v1"})");
  EXPECT_EQ(f.call("n", "get_app_info"), f.call("n", "get_app_info"));
}

}  // namespace
}  // namespace olv::extensions::host
