// init_client and the holder's connect against a python3-grpcio dashboard.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "olv_dashboard/olv_dashboard_client/testing/peers.h"
#include "src/command_bindings/dispatcher.h"
#include "src/command_bindings/registrations.h"
#include "src/dashboard_commands/client_holder.h"
#include "src/local_dashboard_server/url.h"
#include "src/state/headless_host.h"
#include "tools/testing/log_capture.h"

namespace olv::dashboard_commands {
namespace {

namespace fs = std::filesystem;
using olv_dashboard::testing::Peer;

const fs::path kTmp = fs::path(OLV_TEST_TMP) / "dashboard_init_client";

url::Url parse(std::string_view text) {
  auto u = url::parse(text);
  EXPECT_TRUE(u.has_value()) << text;
  return *u;
}

class InitClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto peer = Peer::grpc(kTmp);
    ASSERT_TRUE(peer) << peer.error();
    peer_ = new Peer(std::move(*peer));
  }
  static void TearDownTestSuite() { delete peer_; }

  InitClient() {
    auto table = std::make_shared<command_bindings::Table>();
    command_bindings::register_dashboard_commands(*table);
    command_bindings::register_dashboard_admin_commands(*table);  // invite_user
    state_.dashboard_client = state::make_optional_slot<dashboard_client::DashboardClientHolder>();
    dispatcher_.emplace(table, state_, std::make_shared<state::HeadlessHost>(kTmp));
  }

  // The command's answer, or its rejection.
  command_bindings::Answer call(std::string_view url_text) {
    std::promise<command_bindings::Answer> answer;
    auto future = answer.get_future();
    command_bindings::Call c{"init_client", json::Value{{"dashboardUrl", std::string(url_text)}},
                             std::nullopt, "main"};
    EXPECT_TRUE(dispatcher_->dispatch(std::move(c), [&](command_bindings::Answer a) { answer.set_value(a); }));
    return future.get();
  }

  std::string plain_url() const { return "http://127.0.0.1:" + std::to_string(peer_->port()); }

  static inline Peer* peer_ = nullptr;
  state::AppState state_;
  std::optional<command_bindings::Dispatcher> dispatcher_;
};

TEST_F(InitClient, AddressesWithoutAHostAreRefused) {
  for (std::string_view address : {"file:///x", "mailto:someone@example.com"}) {
    auto answer = call(address);
    ASSERT_FALSE(answer) << address;
    EXPECT_EQ(answer.error().dump(), R"({"error":"client_connect","message":"host is required!"})");
  }
  EXPECT_FALSE(state_.dashboard_client->read()->has_value());
}

TEST_F(InitClient, ConnectsProbesAndAFailedSecondConnectKeepsTheFirst) {
  test::LogCapture logs({"dashboard_client"});
  auto first = call(plain_url() + "/some/path?q=1");
  ASSERT_TRUE(first) << first.error().dump();
  EXPECT_EQ(first->dump(), R"({"success":"all"})");
  EXPECT_EQ(logs.count("Connect to " + plain_url() + "/some/path?q=1"), 1u);
  EXPECT_EQ(logs.count("Connection done: GetInfoReply { info: Some(Info { name: \"Private dashboard\" }) }"), 1u);
  const auto calls = peer_->calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().method, "GetInfo");
  EXPECT_TRUE(calls.back().authorization.empty());

  auto gone = Peer::raw(kTmp / "gone");
  ASSERT_TRUE(gone);
  const std::string refused = "http://127.0.0.1:" + std::to_string(gone->port());
  gone->stop();
  auto second = call(refused);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error()["error"], "client_connect");
  EXPECT_EQ(second.error()["message"].get<std::string>().rfind("code: 'The service is currently unavailable'", 0), 0u)
      << second.error().dump();

  auto slot = state_.dashboard_client->write();
  ASSERT_TRUE(slot->has_value());
  EXPECT_EQ((*slot)->address().href(), plain_url() + "/some/path?q=1");
  auto echo = (*slot)->client().echo(olv_dashboard::EchoObj{"still here"});
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->message.result, "still here");
}

TEST_F(InitClient, LocalAliasResolvesOnceTheLiveAddressIsKnown) {
  auto before = call(local_dashboard_server::kLocalDashboardAlias);
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().dump(), R"({"error":"client_connect","message":"local dashboard not initialized"})");

  ASSERT_TRUE(local_dashboard_server::set_local_dashboard_url(peer_->port()));
  EXPECT_FALSE(local_dashboard_server::set_local_dashboard_url(1));
  auto after = call(local_dashboard_server::kLocalDashboardAlias);
  ASSERT_TRUE(after) << after.error().dump();
  auto slot = state_.dashboard_client->write();
  EXPECT_EQ((*slot)->address().href(), "local-dashboard://default");
  EXPECT_TRUE((*slot)->client().echo(olv_dashboard::EchoObj{"x"}));

  // With a trailing slash it is an ordinary address: host "default", port 80.
  auto resolved = local_dashboard_server::resolve_local_dashboard_url(parse("local-dashboard://default/"));
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->href(), "local-dashboard://default/");
}

TEST_F(InitClient, AccountRequestsAreReadInTheirInterfaceForm) {
  const struct {
    const char* command;
    const char* key;
    const char* payload;
    std::string rejection;  // empty: the arguments pass
  } cases[] = {
      {"login", "loginObj", R"({"loginObj":{"email":"a@x","password":"p"}})", ""},
      {"login", "loginObj", R"({"loginObj":[null,"a@x","p"]})", ""},
      {"login", "loginObj", R"({"loginObj":{"username":"u"}})", "missing field `password`"},
      {"login", "loginObj", R"({"loginObj":{"password":5}})", "invalid type: integer `5`, expected a string"},
      {"login", "loginObj", R"({"loginObj":["a","b"]})", "invalid length 2, expected struct LoginObj with 3 elements"},
      {"login", "loginObj", R"({"loginObj":null})", "invalid type: null, expected struct LoginObj"},
      {"login", "loginObj", R"({})", "command login missing required key loginObj"},
      {"register", "registerObj", R"({"registerObj":{"username":"u","password":"p"}})", "missing field `fullName`"},
      {"register", "registerObj", R"({"registerObj":{"username":1,"password":"p","fullName":"f","email":2}})",
       "invalid type: integer `2`, expected a string"},
      {"invite_user", "inviteObj", R"({"token":"t","inviteObj":{"workspace_id":"w"}})", "missing field `workspaceId`"},
      {"invite_user", "inviteObj", R"({"token":"t","inviteObj":["u",null,"w",null]})", ""},
  };
  for (const auto& c : cases) {
    std::promise<command_bindings::Answer> answer;
    auto future = answer.get_future();
    command_bindings::Call call{c.command, json::Value::parse(c.payload), std::nullopt, "main"};
    ASSERT_TRUE(dispatcher_->dispatch(std::move(call), [&](command_bindings::Answer a) { answer.set_value(a); }));
    auto got = future.get();
    ASSERT_FALSE(got);  // no dashboard is connected
    const std::string text = got.error().is_string() ? got.error().get<std::string>() : got.error().dump();
    if (c.rejection.empty()) {
      EXPECT_EQ(text.find("invalid args"), std::string::npos) << c.payload << ": " << text;
    } else {
      EXPECT_EQ(text, std::string("invalid args `") + c.key + "` for command `" + c.command + "`: " + c.rejection) << c.payload;
    }
  }
}

TEST_F(InitClient, APasswordInTheAddressIsNotLogged) {
  test::LogCapture logs({"dashboard_client"});
  auto answer = call("http://ann:s3cret@127.0.0.1:" + std::to_string(peer_->port()) + "/");
  ASSERT_TRUE(answer) << answer.error().dump();
  EXPECT_EQ(logs.count("Connect to http://ann:***@127.0.0.1:" + std::to_string(peer_->port()) + "/"), 1u);
  EXPECT_EQ(logs.count("s3cret"), 0u);
  auto slot = state_.dashboard_client->read();
  EXPECT_EQ((*slot)->address().password(), "s3cret");
}

TEST_F(InitClient, Ipv6LoopbackAddress) {
  if (peer_->port6() == 0) GTEST_SKIP() << "no IPv6 loopback";
  auto answer = call("http://[::1]:" + std::to_string(peer_->port6()) + "/p?q");
  ASSERT_TRUE(answer) << answer.error().dump();
}

}  // namespace
}  // namespace olv::dashboard_commands
