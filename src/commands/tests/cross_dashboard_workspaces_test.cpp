// The workspaces of every synchronised dashboard, read from the stored rows
// and logins: who is listed, under which user name, in which order.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/json/write.h"
#include "src/commands/core_commands.h"
#include "src/dashboard_commands/sync_and_save.h"
#include "src/dashboard_commands/testing/command_harness.h"
#include "src/secrets_manager/bundle_key.h"
#include "src/secrets_manager/database.h"
#include "tools/testing/temp_dir.h"

namespace olv::commands {
namespace {

namespace fs = std::filesystem;
using dashboard_commands::testing::CommandHarness;

using dashboard_commands::testing::text;

// Saves dashboard snapshots and logins with the program's own save functions, then compares the
// complete listing, so filtering, order and field order are all fixed by one string. The command
// is bound by hand into the harness's table, and the store must be open before the first call.
// Snapshots and logins are written separately and meet in the listing by dashboard address.
TEST(CrossDashboardWorkspaces, FromStoredRowsAndLogins) {
  auto made = test::TempDir::create(fs::path(OLV_TEST_TMP), "cross_dashboard");
  ASSERT_TRUE(made) << made.error();
  CommandHarness h{{[](command_bindings::Table& t) {
    t.bind("get_cross_dashboard_workspaces", get_cross_dashboard_workspaces);
  }}};
  h.open_app_store(made->path());
  // An open store without rows gives an empty list, not an error; this has to run before the first
  // row is stored.
  EXPECT_EQ(json::dump(*h.call("get_cross_dashboard_workspaces", json::Value::object())), "[]");
  using high_level_objects::GetAvailableResourcesReplyHighLevel;
  using high_level_objects::WorkspaceHighLevel;
  auto snap = [](std::vector<std::pair<std::string, std::string>> ws) {
    GetAvailableResourcesReplyHighLevel s;
    for (auto& [id, name] : ws) {
      WorkspaceHighLevel w;
      w.id = id;
      w.name = name;
      s.workspaces.push_back(w);
    }
    return s;
  };
  // One key serves the snapshots and the logins alike.
  auto key = secrets_manager::bundle_key(h.host());
  ASSERT_TRUE(key) << key.error();
  auto store = [&](std::string url, std::optional<std::string> name, GetAvailableResourcesReplyHighLevel s) {
    // ASSERT returns from the lambda alone: a failed save is recorded and the test goes on.
    ASSERT_TRUE(dashboard_commands::sync_dashboard_extensions_and_save_state(h.state().app_db, nullptr, *key, url, name, std::move(s)));
  };
  // Handed over out of order: "a" comes first by name, then the two named "b" by id, giving w0,
  // w1, w2.
  store("local-dashboard://default", "local", snap({{"w2", "b"}, {"w1", "b"}, {"w0", "a"}}));
  // The two Zeta rows are stored b first and listed a first, so storing order does not decide.
  store("http://b.example/", "Zeta", snap({{"x", "X"}}));
  store("http://a.example/", "Zeta", snap({{"y", "Y"}}));
  // No login is saved for this address or for the next one, and both stay out of the list; the
  // local dashboard needs none and appears as "user".
  store("http://nologin.example/", "Alpha", snap({{"z", "Z"}}));
  store("not a url", "Alpha", snap({{"q", "Q"}}));
  secrets_manager::Secrets secrets;
  secrets.dashboard_logins["http://a.example/"] = {"amy", "pw"};
  secrets.dashboard_logins["http://b.example/"] = {"bea", "pw"};
  ASSERT_TRUE(secrets_manager::store_secrets_to_db(h.state().app_db, secrets, *key));

  auto listed = h.call("get_cross_dashboard_workspaces", json::Value::object());
  ASSERT_TRUE(listed) << text(listed);
  EXPECT_EQ(text(listed),
            R"([{"dashboardUrl":"http://a.example/","dashboardName":"Zeta","username":"amy","workspaceId":"y","workspaceName":"Y"},)"
            R"({"dashboardUrl":"http://b.example/","dashboardName":"Zeta","username":"bea","workspaceId":"x","workspaceName":"X"},)"
            R"({"dashboardUrl":"local-dashboard://default","dashboardName":"local","username":"user","workspaceId":"w0","workspaceName":"a"},)"
            R"({"dashboardUrl":"local-dashboard://default","dashboardName":"local","username":"user","workspaceId":"w1","workspaceName":"b"},)"
            R"({"dashboardUrl":"local-dashboard://default","dashboardName":"local","username":"user","workspaceId":"w2","workspaceName":"b"}])");
}

}  // namespace
}  // namespace olv::commands
