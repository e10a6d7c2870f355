// Two applications in one process, each on a data folder of its own, side by
// side: what one keeps (settings, download sessions, the extensions a
// dashboard installs for it) never reaches the other. They share only the
// local dashboard, of which a process has one.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "olv_dashboard/proto/messages.h"
#include "platform/crypto/hex.h"
#include "platform/crypto/sha256.h"
#include "platform/http/testing/server.h"
#include "platform/json/write.h"
#include "src/app/headless.h"
#include "src/dashboard_commands/testing/fake_dashboard.h"
#include "src/extensions/tests/archive_fixtures.h"
#include "src/extensions/tests/fixtures.h"
#include "tools/testing/temp_dir.h"

namespace olv::app {
namespace {

namespace fs = std::filesystem;
namespace served = http::testing;
using namespace std::chrono_literals;

// Both cores live for the whole program: the process's one local dashboard
// keeps the password file of the first core's data folder, which must stay.
class TwoCores : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto d = test::TempDir::create(fs::path(OLV_TEST_TMP), "two_cores");
    ASSERT_TRUE(d) << d.error();
    dir_ = new test::TempDir(std::move(*d));
    // The second starts last: a process-wide cell would now be its.
    for (auto [core, name] : {std::pair{&a_, "a"}, std::pair{&b_, "b"}}) {
      auto started = HeadlessCore::start(data(name));
      ASSERT_TRUE(started) << started.error();
      *core = started->release();
    }
  }
  static void TearDownTestSuite() {
    delete b_;
    delete a_;
    delete dir_;
  }
  void SetUp() override { ASSERT_TRUE(a_ && b_); }

  static fs::path data(std::string_view name) { return dir_->path() / name; }

  // "ok <json>" or "err <json>".
  static std::string call(HeadlessCore& core, std::string name, json::Value args = json::Value::object()) {
    auto out = core.call(std::move(name), std::move(args));
    return (out.ok ? "ok " : "err ") + json::dump(out.value);
  }

  static inline test::TempDir* dir_ = nullptr;
  static inline HeadlessCore* a_ = nullptr;
  static inline HeadlessCore* b_ = nullptr;
};

TEST_F(TwoCores, EachKeepsItsOwnSettings) {
  EXPECT_EQ(call(*a_, "set_settings", {{"json", {{"theme", "dark"}}}}), "ok null");
  EXPECT_EQ(call(*b_, "get_settings"), "ok null");
  EXPECT_EQ(call(*b_, "set_settings", {{"json", {{"theme", "light"}}}}), "ok null");
  EXPECT_EQ(call(*a_, "get_settings"), R"(ok {"theme":"dark"})");
}

// The same model asked for by both at once: two sessions, each fetching into
// its own models folder, each listed and paused only by its own core.
TEST_F(TwoCores, EachDownloadsInSessionsOfItsOwn) {
  const std::string bytes(50000, 'm');
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  served::TestServer server;
  server.on("GET", "/files/m.gguf", [&bytes, gate](const served::ServerRequest& r) {
    gate.wait_for(30s);
    return served::Reply::content(r, bytes);
  });
  const json::Value file = {{"url", server.url("/files/m.gguf")}, {"outputFile", "../m.gguf"}, {"autoDownload", false}};
  const json::Value args = {
      {"models", {{{"normalHttp", file}}}},
      {"isAutoDownloading", false},
      {"descriptor", {{"kind", "model"}, {"displayName", "M"}, {"modelId", "org/m"}, {"source", "modelSelection"}}}};
  auto id_of = [](const std::string& answer) -> std::string {
    EXPECT_TRUE(answer.starts_with(R"(ok {"downloadId":"download_)")) << answer;
    return answer.starts_with("ok ") ? json::Value::parse(answer.substr(3))["downloadId"].get<std::string>() : "";
  };
  const std::string in_a = id_of(call(*a_, "sync_downloadable_models", args));
  const std::string in_b = id_of(call(*b_, "sync_downloadable_models", args));
  EXPECT_NE(in_a, in_b);

  auto listed = [](HeadlessCore& core) {
    std::vector<std::string> ids;
    auto out = core.call("list_active_downloads", json::Value::object());
    for (const auto& s : out.value) ids.push_back(s["downloadId"].get<std::string>());
    return ids;
  };
  EXPECT_EQ(listed(*a_), std::vector<std::string>{in_a});
  EXPECT_EQ(listed(*b_), std::vector<std::string>{in_b});
  EXPECT_EQ(call(*b_, "pause_download", {{"downloadId", in_a}}),
            R"(ok {"message":"Download not found","status":"error"})");
  release.set_value();

  for (auto* core : {a_, b_}) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!listed(*core).empty() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
  }
  for (const char* name : {"a", "b"}) {
    std::ifstream in(data(name) / "model" / "m.gguf", std::ios::binary);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_TRUE(got.str() == bytes) << name << " holds " << got.str().size() << " bytes";
  }
}

// A dashboard's automatic installs land in the registry of the core that
// synchronised, though the other core started later.
TEST_F(TwoCores, ADashboardInstallsIntoTheCoreThatSynchronises) {
  const fs::path archive = dir_->path() / "ext-one.tar.xz";
  extensions::testing::make_tar_xz(
      archive, R"([{"name":"pkg/extension.json","data":")" +
                   extensions::testing::escaped(extensions::testing::manifest_json("ext-one", "One")) +
                   R"("},{"name":"pkg/index.html","data":"<p>"}])");
  const std::string payload = extensions::testing::read_all(archive);
  served::TestServer packages;
  packages.on("GET", "/ext-one.tar.xz",
              [&payload](const served::ServerRequest& r) { return served::Reply::content(r, payload); });

  auto fake = dashboard_commands::testing::FakeDashboard::start();
  ASSERT_TRUE(fake) << fake.error();
  olv_dashboard::GetAvailableResourcesReply resources;
  resources.extension_id_mapping["e1"] = olv_dashboard::ExtensionObject{
      .name = "One",
      .extension_id = "ext-one",
      .version = "1.0",
      .payload_url = packages.url("/ext-one.tar.xz"),
      .payload_sha256 = crypto::to_hex(crypto::sha256(payload)),
      .auto_install = true};
  olv_dashboard::Group group{.id = "g1", .name = "G"};
  group.extensions = {"e1"};
  olv_dashboard::Workspace workspace{.id = "w1", .name = "W"};
  workspace.groups = {group};
  resources.workspaces = {workspace};
  (*fake)->reply("GetInfo", olv_dashboard::GetInfoReply{olv_dashboard::Info{"Dash"}});
  (*fake)->reply("GetAvailableResources", resources);

  for (auto* core : {a_, b_}) {
    EXPECT_EQ(call(*core, "init_client", {{"dashboardUrl", (*fake)->url()}}).substr(0, 3), "ok ");
  }
  auto synced = call(*a_, "get_and_sync_dashboard", {{"token", "t"}});
  ASSERT_TRUE(synced.starts_with("ok ")) << synced;

  auto ids = [](HeadlessCore& core) {
    std::vector<std::string> out;
    for (const auto& e : core.call("list_extensions", json::Value::object()).value) {
      out.push_back(e["id"].get<std::string>());
    }
    return out;
  };
  EXPECT_EQ(ids(*a_), std::vector<std::string>{"ext-one"});
  EXPECT_TRUE(ids(*b_).empty());
  EXPECT_TRUE(fs::exists(data("a") / "extensions" / "ext-one" / "index.html"));
  EXPECT_FALSE(fs::exists(data("b") / "extensions" / "ext-one"));
}

}  // namespace
}  // namespace olv::app
