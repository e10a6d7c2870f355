// Cores started at the same moment on one fresh data folder share its local
// dashboard database: every one of them comes up, and the seeding leaves one
// local account with one "Workspace" and one active local endpoint.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/local_file_db.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/artifact_endpoint.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/user.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/workspace.h"
#include "tools/testing/process.h"
#include "tools/testing/temp_dir.h"

namespace olv::local_dashboard_server {
namespace {

namespace fs = std::filesystem;
namespace ds = dashboard_server;
using namespace std::chrono_literals;

// A file that cannot be opened reads as an empty string, so a missing output shows up as a failed
// expectation rather than an exception.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(TwoStarts, OnOneFreshDataFolderBothComeUpAndSeedOnce) {
  // Each round races the cores on a new folder, giving the first creation of the key and the
  // database ten chances to collide.
  constexpr int kRounds = 10;
  constexpr int kCores = 3;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto dir = test::TempDir::create(OLV_TEST_TMP, "two-starts");
    ASSERT_TRUE(dir) << dir.error();
    const fs::path data = *dir / "data";

    // All cores are launched before the first wait, so their starts can overlap. Waiting inside
    // this loop would run them one after another and test nothing shared.
    std::vector<test::Process> cores;
    for (int n = 0; n < kCores; ++n) {
      auto core = test::Process::start(
          {.argv = {std::string(OLV_BINARY_DIR) + "/bin/olv-ipc", "--data-dir", data.string(), "call",
                    "get_local_dashboard_url", "{}"},
           .output_file = *dir / ("core" + std::to_string(n) + ".out")});
      ASSERT_TRUE(core) << core.error();
      cores.push_back(std::move(*core));
    }
    for (int n = 0; n < kCores; ++n) {
      const fs::path output = *dir / ("core" + std::to_string(n) + ".out");
      // Bounded: a start that hangs fails here instead of holding the suite.
      EXPECT_EQ(cores[n].wait_for(180s), 0) << read_file(output);
      // The expected answer is the alias, not an address with a port, so the same text holds for
      // every core.
      EXPECT_NE(read_file(output).find("ok \"local-dashboard://default\"\n"), std::string::npos) << read_file(output);
    }

    auto key = ds::database::load_or_create_server_key(data / "backend" / "dashboard_server.key");
    ASSERT_TRUE(key) << key.error().message;
    // Opened after the waits above, with the key file from the same backend folder, to look at
    // what the cores left behind.
    auto db = ds::database::open_local_file_db(data / "backend" / "store_db_local_dashboard", *key);
    ASSERT_TRUE(db) << db.error().message;
    auto users = (*db)->store().select<ds::objects::User>();
    auto workspaces = (*db)->store().select<ds::objects::Workspace>();
    auto endpoints = (*db)->store().select<ds::objects::ArtifactEndpoint>();
    ASSERT_TRUE(users && workspaces && endpoints);
    // ASSERT rather than EXPECT, because front() on an empty result is undefined.
    ASSERT_EQ(users->size(), 1u);
    EXPECT_EQ(users->front().username, "user");
    ASSERT_EQ(workspaces->size(), 1u);
    EXPECT_EQ(workspaces->front().name, "Workspace");
    ASSERT_EQ(endpoints->size(), 1u);
    EXPECT_EQ(endpoints->front().name, "Local storage");
    // One workspace and one endpoint could still come from different seedings; the matching id
    // shows that they belong together.
    EXPECT_EQ(workspaces->front().active_artifact_endpoint_id, endpoints->front().id);
    // A failed EXPECT does not leave the function, so without this check the remaining rounds
    // would run and bury the first failure.
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace olv::local_dashboard_server
