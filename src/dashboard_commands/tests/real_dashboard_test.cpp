// The account commands against a real dashboard server (olv-dashboard-dev on
// a private data folder and port 0): the answers the interface sees for the
// server's own replies and refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "platform/json/write.h"
#include "src/command_bindings/registrations.h"
#include "src/dashboard_commands/testing/command_harness.h"
#include "tools/testing/process.h"
#include "tools/testing/temp_dir.h"

namespace olv::dashboard_commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CommandHarness;

using dashboard_commands::testing::text;

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Waits for the server's "listening <port>" line (or its exit).
std::optional<std::uint16_t> wait_listening(const fs::path& output, test::Process& process) {
  const std::regex line("(^|\n)listening ([0-9]+)\n");
  for (int i = 0; i < 6000; ++i) {
    std::smatch m;
    const std::string content = read_file(output);
    if (std::regex_search(content, m, line)) return static_cast<std::uint16_t>(std::stoi(m[2]));
    if (process.poll()) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

TEST(RealDashboard, AccountAnswersAndRefusals) {
  auto dir = test::TempDir::create(fs::path(OLV_TEST_TMP), "dashboard_real_server");
  ASSERT_TRUE(dir) << dir.error();
  const fs::path output = *dir / "server.txt";
  auto server = test::Process::start({{std::string(OLV_BINARY_DIR) + "/bin/olv-dashboard-dev", "--listen",
                                       "127.0.0.1:0", "--data-dir", (*dir / "data").string(), "--mail-dir",
                                       (*dir / "mails").string()},
                                      {},
                                      output});
  ASSERT_TRUE(server) << server.error();
  auto port = wait_listening(output, *server);
  ASSERT_TRUE(port) << read_file(output);

  CommandHarness h{{command_bindings::register_dashboard_commands, command_bindings::register_dashboard_admin_commands}};
  auto init = h.call("init_client", {{"dashboardUrl", "http://127.0.0.1:" + std::to_string(*port) + "/"}});
  ASSERT_TRUE(init) << text(init);

  const json::Value registration{
      {"registerObj",
       {{"username", "ann"}, {"password", "first secret 1"}, {"fullName", "Ann A"}, {"email", "ann@example.com"}}}};
  auto registered = h.call("register", registration);
  ASSERT_TRUE(registered) << text(registered);
  EXPECT_EQ(text(registered), R"({"result":"registered","status":"ok"})");
  auto again = h.call("register", registration);
  ASSERT_FALSE(again);
  EXPECT_EQ(text(again), R"({"message":"username_exists","status":"username_exists"})");

  auto token = h.call("login", {{"loginObj", {{"username", "ann"}, {"password", "first secret 1"}}}});
  ASSERT_TRUE(token && token->is_string()) << text(token);
  const std::string tok = token->get<std::string>();

  auto wrong = h.call("change_password", {{"token", tok}, {"currentPassword", "nope"}, {"newPassword", "x"}});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(text(wrong), R"("code: 'Client specified an invalid argument', message: \"invalid_current_password\"")");

  auto both = h.call("invite_user", {{"token", tok},
                                     {"inviteObj", {{"workspaceId", "w1"}, {"username", "bob"}, {"email", ""}}}});
  ASSERT_FALSE(both);
  EXPECT_EQ(text(both),
            R"("Invite error: code: 'Client specified an invalid argument', message: \"You can't select both\"")");

  auto deleted = h.call("delete_user", {{"token", tok}});
  ASSERT_TRUE(deleted) << text(deleted);
  EXPECT_EQ(text(deleted), R"({"status":"user_deleted"})");
  // The account is gone: its password no longer logs in.
  EXPECT_FALSE(h.call("login", {{"loginObj", {{"username", "ann"}, {"password", "first secret 1"}}}}));

  EXPECT_EQ(server->stop(5s), 0) << read_file(output);
}

}  // namespace
}  // namespace olv::dashboard_commands
