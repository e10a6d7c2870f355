// Two dashboard servers in one process: each works with its own database,
// settings and mail observer, and neither touches the local dashboard's cells.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "olv_dashboard/olv_dashboard_server_lib/src/objects/server_config.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/olv_dashboard_routes.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/mailer.h"
#include "olv_dashboard/olv_dashboard_server_lib/tests/test_support.h"

namespace olv::dashboard_server {
namespace {

namespace pb = olv_dashboard;

struct OneServer {
  // Filled by the observer that the constructor hands to the server. It is declared before the
  // service and therefore destroyed after it, so the observer does not outlive the list.
  std::vector<utils::OutgoingMail> mails;
  std::shared_ptr<const pb::Dashboard> service;

  OneServer(const std::string& name, const std::filesystem::path& folder, std::uint8_t key_seed) {
    auto config = objects::ServerConfig::default_config();
    config.name = name;
    // The templates have to be set up here, because the config is const once it is shared with the
    // server.
    EXPECT_TRUE(config.init_templates());
    ServerContext context;
    context.database = testing::open_db(folder, testing::test_key(key_seed));
    context.config = std::make_shared<const objects::ServerConfig>(std::move(config));
    // Captures this, so a OneServer has to stay where it was built: in a copy or a moved object
    // the mails would still go to the old address.
    context.mail_observer = [this](const utils::OutgoingMail& mail) { mails.push_back(mail); };
    service = routes::serve(std::move(context));
  }

  std::string name() const {
    auto info = service->get_info({});
    EXPECT_TRUE(info) << info.error().message;
    return info && info->message.info ? info->message.info->name : "";
  }
  pb::CallResult<pb::StandardReply> register_user(const std::string& username) const {
    return service->register_user({pb::RegisterUserObj{username, "Tr0ub4dor&3-horse", username + " full",
                                                       username + "@example.com"}, {}, {}});
  }
  pb::CallResult<pb::LoginReply> login(const std::string& username) const {
    return service->login({pb::LoginObj{username, std::nullopt, "Tr0ub4dor&3-horse"}, {}, {}});
  }
  pb::CallResult<pb::GetUserInfoReply> user_info(const std::string& token) const {
    pb::transport::Metadata metadata;
    // The token is sent bare, with no scheme word in front of it.
    metadata.append("authorization", token);
    return service->get_user_info({pb::GetUserInfoObj{}, std::move(metadata), {}});
  }
};

TEST(TwoServers, EachServesItsOwnDatabaseSettingsAndMail) {
  const auto folder = testing::fresh_folder();
  // The two servers differ in folder and in key seed. The folders keep the users apart, and the
  // seeds 7 and 9 give different keys, which the token check below relies on.
  OneServer a("Dashboard A", folder / "a", 7);
  OneServer b("Dashboard B", folder / "b", 9);

  EXPECT_EQ(a.name(), "Dashboard A");
  EXPECT_EQ(b.name(), "Dashboard B");

  // The same name registers on both: each has its own user table.
  ASSERT_TRUE(a.register_user("alice")) << a.register_user("alice").error().message;
  // Each registration sends one mail, and only the observer of the server that was called may see
  // it.
  EXPECT_EQ(a.mails.size(), 1u);
  EXPECT_TRUE(b.mails.empty());
  ASSERT_TRUE(b.register_user("alice"));
  EXPECT_EQ(a.mails.size(), 1u);
  EXPECT_EQ(b.mails.size(), 1u);
  ASSERT_TRUE(a.register_user("bob"));

  auto a_login = a.login("bob");
  ASSERT_TRUE(a_login) << a_login.error().message;
  // bob was registered on the first server only, so the second one must not know him.
  EXPECT_FALSE(b.login("bob"));

  // A token is signed with its server's key: the other one refuses it.
  EXPECT_TRUE(a.user_info(a_login->message.token));
  auto foreign = b.user_info(a_login->message.token);
  ASSERT_FALSE(foreign);
  // Being refused is not enough: the code has to say that the caller is not authenticated, and not
  // that some other step failed.
  EXPECT_EQ(foreign.error().code, pb::StatusCode::Unauthenticated);

  // Calls of both servers at once keep apart.
  std::vector<std::thread> callers;
  // Eight slots made before the threads start, each written by one thread only. Even positions ask
  // the first server and odd ones the second.
  std::vector<std::string> names(8);
  for (std::size_t i = 0; i < names.size(); ++i) {
    callers.emplace_back([&, i] { names[i] = (i % 2 ? b : a).name(); });
  }
  // All threads are joined before the comparison, so every name is completely written by then.
  for (auto& t : callers) t.join();
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], i % 2 ? "Dashboard B" : "Dashboard A");

  // The local dashboard's cells were never touched.
  EXPECT_EQ(database::DATABASE.get(), nullptr);
  EXPECT_EQ(objects::SERVER_CONFIG.get(), nullptr);
  // Both servers got their database through their ServerContext, so the process-wide access still
  // has none to give.
  EXPECT_FALSE(database::database());
}

}  // namespace
}  // namespace olv::dashboard_server
