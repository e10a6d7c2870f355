// The dashboard synchronisation bound to the real extension registry: payloads
// served by `python3 -m http.server` on loopback are installed for the
// extensions a group grants, and removed once the access is gone.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <thread>

#include "olv_dashboard/proto/messages.h"
#include "platform/crypto/hex.h"
#include "platform/crypto/sha256.h"
#include "platform/json/write.h"
#include "src/app/dashboard_extensions.h"
#include "src/command_bindings/registrations.h"
#include "src/dashboard_commands/dashboard_extension_sync.h"
#include "src/dashboard_commands/testing/command_harness.h"
#include "src/extensions/extension_manager.h"
#include "src/extensions/tests/archive_fixtures.h"
#include "src/extensions/tests/fixtures.h"
#include "tools/testing/process.h"
#include "tools/testing/temp_dir.h"

namespace olv::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace olv_dashboard;

using extensions::testing::escaped;
using extensions::testing::read_all;

// Waits for http.server's "Serving HTTP on ... port N" line (or its exit).
std::optional<int> wait_serving(const fs::path& output, test::Process& process) {
  const std::regex line("port ([0-9]+)");
  // 6,000 rounds with a 10 ms pause make the limit at least one minute.
  for (int i = 0; i < 6000; ++i) {
    std::smatch m;
    // Kept in a named string, because the match refers into it until stoi has read the digits.
    const std::string content = read_all(output);
    if (std::regex_search(content, m, line)) return std::stoi(m[1]);
    // A server that has ended prints nothing more, so the wait ends here instead of using up the
    // whole minute. The output is searched first, so a port already printed still counts.
    if (process.poll()) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

// Joins the command harness to a real extension registry. The application state and the fixture
// share one manager slot, so a test can run a command through the harness and then look directly
// at what it left in the registry and on disk.
class DashboardAutoInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = test::TempDir::create(fs::path(OLV_TEST_TMP), "dashboard_auto_install");
    ASSERT_TRUE(d) << d.error();
    dir.emplace(std::move(*d));
    manager = std::make_shared<runtime::RwLock<extensions::ExtensionManager>>();
    // Installed extensions are looked for under this folder, apart from "www", which holds the
    // served archives, and "data", which holds the app store.
    manager->write()->root = dir->path() / "extensions";
    h.change_state([this](state::AppState& s) { s.dashboard_extensions = registry_dashboard_extensions(manager); });
    h.open_app_store(dir->path() / "data");
    h.connect();
  }

  // A payload of one extension folder in the served folder; its digest.
  std::string payload(const std::string& id) {
    fs::create_directories(dir->path() / "www");
    const fs::path archive = dir->path() / "www" / (id + ".tar.xz");
    // The manifest is itself JSON and is placed inside a JSON string, so it has to be escaped.
    // Both entries lie under "pkg/", while the test looks for the installed files under the
    // extension's id, so the archive's own folder name must not survive the installation.
    extensions::testing::make_tar_xz(
        archive, R"([{"name":"pkg/extension.json","data":")" +
                     escaped(extensions::testing::manifest_json(id, "Name " + id)) +
                     R"("},{"name":"pkg/index.html","data":"<p>"}])");
    // Taken over the finished archive's bytes. The snapshot quotes this digest, so the archive
    // must not be written again after this.
    return crypto::to_hex(crypto::sha256(read_all(archive)));
  }

  bool registered(const std::string& id) { return manager->read()->extensions.contains(id); }

  // Declared first and so destroyed last, after the harness and the manager that use paths inside
  // it.
  std::optional<test::TempDir> dir;
  state::ExtensionManagerSlot manager;
  dashboard_commands::testing::CommandHarness h{{command_bindings::register_dashboard_commands}};
};

TEST_F(DashboardAutoInstall, InstallsGrantedPackagesAndRemovesThemWithTheAccess) {
  const std::string one = payload("ext-one");
  const std::string two = payload("ext-two");
  const fs::path output = dir->path() / "http.txt";
  // Port 0 lets the system pick a free port, so parallel runs do not collide. With -u Python does
  // not buffer its output, so the line with the port reaches the file while the server is still
  // running.
  auto server = test::Process::start({{"/usr/bin/python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1",
                                       "--directory", (dir->path() / "www").string()},
                                      {},
                                      output});
  ASSERT_TRUE(server) << server.error();
  auto port = wait_serving(output, *server);
  ASSERT_TRUE(port) << read_all(output);
  const std::string base = "http://127.0.0.1:" + std::to_string(*port) + "/";

  // Both replies describe both extensions in full and differ only in the group's list. What the
  // second sync removes is therefore due to the lost grant, not to a missing description.
  auto snapshot = [&](bool granted) {
    GetAvailableResourcesReply r;
    r.extension_id_mapping["e1"] = ExtensionObject{.name = "One", .extension_id = "ext-one", .version = "1.0",
                                                   .payload_url = base + "ext-one.tar.xz", .payload_sha256 = one,
                                                   .auto_install = true};
    r.extension_id_mapping["e2"] = ExtensionObject{.name = "Two", .extension_id = "ext-two", .version = "1.0",
                                                   .payload_url = base + "ext-two.tar.xz", .payload_sha256 = two,
                                                   .auto_install = true};
    Group g{.id = "g1", .name = "G"};
    // The group names the dashboard's ids, "e1" and "e2"; the mapping above leads from these to
    // the registry's ids, "ext-one" and "ext-two".
    g.extensions = granted ? std::vector<std::string>{"e1", "e2"} : std::vector<std::string>{"e2"};
    Workspace w{.id = "w1", .name = "W"};
    w.groups = {g};
    r.workspaces = {w};
    return r;
  };
  h.fake().reply("GetInfo", GetInfoReply{Info{"Dash"}});
  h.fake().reply("GetAvailableResources", snapshot(true));
  auto first = h.call("get_and_sync_dashboard", {{"token", "t"}});
  ASSERT_TRUE(first) << json::dump(first.error());
  // The result is written out and parsed again to reach one field. The comparison is on text, so
  // the order of the entries and of their keys counts too.
  EXPECT_EQ(json::dump(json::Ordered::parse(json::dump(*first))["autoInstalledDashboardExtensions"]),
            R"([{"dashboardExtensionId":"e1","extensionId":"ext-one"},)"
            R"({"dashboardExtensionId":"e2","extensionId":"ext-two"}])");
  EXPECT_TRUE(registered("ext-one"));
  EXPECT_TRUE(registered("ext-two"));
  EXPECT_TRUE(fs::exists(dir->path() / "extensions" / "ext-one" / "index.html"));

  // Access to e1 is gone: only it is removed; a repeated sync installs nothing twice.
  h.fake().reply("GetAvailableResources", snapshot(false));
  auto second = h.call("get_and_sync_dashboard", {{"token", "t"}});
  ASSERT_TRUE(second) << json::dump(second.error());
  EXPECT_EQ(json::dump(json::Ordered::parse(json::dump(*second))["autoInstalledDashboardExtensions"]),
            R"([{"dashboardExtensionId":"e2","extensionId":"ext-two"}])");
  // The removal has to reach both the registry entry and the folder on disk.
  EXPECT_FALSE(registered("ext-one"));
  EXPECT_FALSE(fs::exists(dir->path() / "extensions" / "ext-one"));
  EXPECT_TRUE(registered("ext-two"));
  // One GET per package: the second sync found ext-two installed.
  const std::string log = read_all(output);
  // Counts the places where the text occurs in the server's log. Each search starts one character
  // after the last hit, so the loop moves forward and ends at npos.
  auto count = [&](const std::string& what) {
    std::size_t n = 0;
    for (auto at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
  };
  // Still one after the second sync, which removed ext-one: losing the grant must not fetch the
  // package again.
  EXPECT_EQ(count("GET /ext-one.tar.xz"), 1u) << log;
  EXPECT_EQ(count("GET /ext-two.tar.xz"), 1u) << log;
  server->stop(5s);
}

}  // namespace
}  // namespace olv::app
