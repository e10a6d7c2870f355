// send_email through the project's own dashboard server (olv-dashboard-dev
// with a mail folder): what the signed-in user's mail looks like on arrival.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "olv_dashboard/proto/messages.h"
#include "olv_dashboard/proto/status_text.h"
#include "platform/json/write.h"
#include "src/dashboard_commands/client_holder.h"
#include "src/dashboard_commands/command_frame.h"
#include "src/extensions/commands/filesystem/filesystem.h"
#include "tools/testing/process.h"
#include "tools/testing/temp_dir.h"

namespace olv::extensions::filesystem {
namespace {

namespace fs = std::filesystem;
using dashboard_commands::op_index;

std::string read_file(const fs::path& path) {
  // A file that cannot be opened reads as an empty string, which lets the wait loop below poll
  // before the server has written anything.
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Registers and logs in a user on a real server process, sends one mail as an extension would, and
// reads it back as JSON from the mail folder.
TEST(DashboardDevMail, TheUsersMailArrivesTrimmedWithTheUserInCcAndReplyTo) {
  auto dir = test::TempDir::create(OLV_TEST_TMP, "dev-mail");
  ASSERT_TRUE(dir);
  const fs::path output = *dir / "output.txt";
  // Port 0 lets the system choose a free port; the chosen one is read from the server's output
  // below.
  auto server = test::Process::start({{OLV_BINARY_DIR "/bin/olv-dashboard-dev", "--listen", "127.0.0.1:0", "--data-dir",
                                       (*dir / "data").string(), "--mail-dir", (*dir / "mails").string()},
                                      {},
                                      output});
  ASSERT_TRUE(server) << server.error();
  std::optional<std::string> port;
  // At 10 ms a turn, 6000 turns give the server about a minute to start, unless poll() ends the
  // wait sooner.
  for (int i = 0; i < 6000 && !port; ++i) {
    std::smatch m;
    const std::string text = read_file(output);
    // The newline at the end of the pattern keeps a half-written line from matching: "listening
    // 40" is read again later, and "listening 40123\n" gives 40123.
    if (std::regex_search(text, m, std::regex("(^|\n)listening ([0-9]+)\n"))) port = m[2];
    else if (server->poll()) break;
    else std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(port) << read_file(output);

  auto slot = state::make_optional_slot<dashboard_client::DashboardClientHolder>();
  auto holder = dashboard_client::DashboardClientHolder::connect(*url::parse("http://127.0.0.1:" + *port));
  ASSERT_TRUE(holder) << holder.error();
  auto& client = holder->client();
  auto registered = client.call<op_index("RegisterUser")>(
      {olv_dashboard::RegisterUserObj{"ann", "pw-ann-1", "Ann", "ann@example.org"}, {}, {}});
  ASSERT_TRUE(registered) << olv_dashboard::status_text(registered.error());
  olv_dashboard::LoginObj login;
  login.username = "ann";
  login.password = "pw-ann-1";
  auto logged_in = client.call<op_index("Login")>({login, {}, {}});
  ASSERT_TRUE(logged_in) << olv_dashboard::status_text(logged_in.error());
  *slot->write() = std::move(*holder);
  // The mail folder holds the account mails too; only the new ones count.
  std::set<fs::path> before;
  for (const auto& e : fs::directory_iterator(*dir / "mails")) before.insert(e.path());

  // The cc list and the three flags are left out, so their defaults decide the cc and reply_to
  // checked below. The spaces and the newline around the values must not reach the mail.
  auto sent = extension_send_email(HostCall{
      "x", {{"to", " bob@example.org "}, {"subject", "Notes"}, {"html", "  <p>x</p>\n"}}, logged_in->message.token, slot});
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(json::dump(*sent), R"({"result":"extension_email_sent","status":"ok"})");
  std::vector<nlohmann::json> mails;
  for (const auto& e : fs::directory_iterator(*dir / "mails")) {
    if (!before.contains(e.path())) mails.push_back(nlohmann::json::parse(read_file(e.path())));
  }
  // This has to be fatal, since the checks below index the first mail.
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0]["to"], "bob@example.org");
  EXPECT_EQ(mails[0]["subject"], "Notes");
  EXPECT_EQ(mails[0]["html"], "<p>x</p>");
  EXPECT_EQ(mails[0]["cc"], nlohmann::json::array({"ann@example.org"}));
  EXPECT_EQ(mails[0]["reply_to"], "ann@example.org");

  // These arguments pass the command's own checks, so the refusal has to come from the server. Its
  // message is left open, and only the text before it is compared.
  auto refused = extension_send_email(HostCall{"x", {{"to", "b"}, {"subject", "s"}, {"html", "h"}}, "not-a-token", slot});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("send_email dashboard request failed: code=Unauthenticated; message="))
      << refused.error();
  // The client is dropped before the server is told to stop, so its connection is not still in use
  // while the server has five seconds to exit with 0.
  slot->write()->reset();
  EXPECT_EQ(server->stop(std::chrono::seconds(5)), 0);
}

}  // namespace
}  // namespace olv::extensions::filesystem
