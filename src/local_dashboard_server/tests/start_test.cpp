#include <gtest/gtest.h>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/database.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/database/local_file_db.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/user.h"
#include "src/local_dashboard_server/start.h"
#include "src/local_dashboard_server/url.h"
#include "tools/testing/temp_dir.h"

namespace olv::local_dashboard_server {
namespace {

namespace ds = dashboard_server;

// The start over a database that an older version left with the local
// account never activated: the account is activated before anyone can log
// in (a login removes week-old unactivated accounts), the address is
// published with the port the system gave, and a second start in the same
// process is refused.
TEST(LocalDashboardStart, ActivatesTheLocalAccountAndPublishesOnce) {
  auto dir = test::TempDir::create(OLV_TEST_TMP, "local-dashboard-start");
  ASSERT_TRUE(dir) << dir.error();
  const auto backend = *dir / "backend";
  const auto store = backend / "store_db_local_dashboard";
  {
    auto key = ds::database::load_or_create_server_key(backend / "dashboard_server.key");
    ASSERT_TRUE(key) << key.error().message;
    auto db = ds::database::open_local_file_db(store, *key);
    ASSERT_TRUE(db) << db.error().message;
    for (const char* name : {"user", "someone"}) {
      ds::objects::User user;
      user.username = name;
      user.email = std::string(name) + "@example.com";
      user.timestamp_created = 1;
      ASSERT_TRUE((*db)->store().create(user));
    }
  }
  ASSERT_FALSE(local_dashboard_url());
  crypto::AeadKey jwt_key{};
  jwt_key.fill(7);
  auto server = start_local_dashboard_server(store, jwt_key);
  ASSERT_TRUE(server) << server.error();

  auto db = ds::database::database();
  ASSERT_TRUE(db);
  auto users = (*db)->store().select<ds::objects::User>();
  ASSERT_TRUE(users);
  ASSERT_EQ(users->size(), 2u);
  for (const auto& user : *users) EXPECT_EQ(user.is_activated, user.username == "user") << user.username;

  auto published = local_dashboard_url();
  ASSERT_TRUE(published);
  EXPECT_EQ(published->href(), "http://127.0.0.1:" + std::to_string((*server)->port()) + "/");
  EXPECT_NE((*server)->port(), 0);
  auto alias = url::parse(std::string(kLocalDashboardAlias));
  ASSERT_TRUE(alias);
  auto resolved = resolve_local_dashboard_url(*alias);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->href(), published->href());

  auto again = start_local_dashboard_server(store, jwt_key);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "set global error");
}

}  // namespace
}  // namespace olv::local_dashboard_server
