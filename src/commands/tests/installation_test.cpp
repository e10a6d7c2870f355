/*
 * Checks how an installation id is kept in a file under the app data folder and how it is reported
 * at launch to a loopback server. A launch takes the id from the file, or creates one if there is
 * none, and posts it with version and system details; the diagnostics call only reads it. Both
 * take the endpoint as an argument, and a blank one turns reporting off. The post may arrive after
 * the launch call has returned, so tests wait for requests before looking at them, and pause
 * before claiming that none were sent.
 */
#include "src/commands/get_installation_diagnostics.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/http/testing/server.h"
#include "platform/json/write.h"
#include "tools/testing/log_capture.h"
#include "tools/testing/temp_dir.h"

namespace olv::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Supplies only the data folder. Events, exit and restart are ignored, and app_data_dir returns
// the path without creating it.
class FolderHost final : public state::Host {
 public:
  explicit FolderHost(fs::path dir) : dir_(std::move(dir)) {}
  void emit(std::string_view, json::Ordered) override {}
  void emit_to(std::string_view, std::string_view, json::Ordered) override {}
  std::expected<fs::path, std::string> app_data_dir() const override { return dir_; }
  void exit(int) override {}
  void restart() override {}

 private:
  fs::path dir_;
};

// Objects keep the order of the text.
std::optional<json::Ordered> parse_ordered(const std::string& text) {
  // Exceptions are switched off, so malformed text comes back as a discarded value and the caller
  // can print the body in its failure message.
  auto v = json::Ordered::parse(text, nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

// Reads in binary so that ids compare byte for byte, including trailing blanks. A missing file
// gives an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class InstallationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(OLV_TEST_TMP);
    auto dir = test::TempDir::create(OLV_TEST_TMP, "installation");
    ASSERT_TRUE(dir) << dir.error();
    dir_.emplace(std::move(*dir));
    // The "data" folder is named but not created, so tests can tell whether the code under test
    // made it.
    host_ = std::make_unique<FolderHost>(dir_->path() / "data");
    server_.on("POST", "/installations/report", [](const http::testing::ServerRequest&) {
      return http::testing::Reply::text("", 204);
    });
  }
  fs::path id_file() const { return dir_->path() / "data" / "installation_id"; }
  std::string endpoint() const { return server_.url("/installations/report"); }

  // The requests that arrive within a short while, once the first has come.
  std::vector<http::testing::ServerRequest> reports(std::size_t expected) {
    // Waiting only for the expected number would hide a surplus report, so a further 100 ms lets
    // one arrive and fail the caller's size check. The server's list grows over the whole test, so
    // the number is a total, not a count since the last call.
    EXPECT_TRUE(server_.wait_for_requests(expected, 10s));
    std::this_thread::sleep_for(100ms);
    return server_.requests();
  }

  std::optional<test::TempDir> dir_;
  std::unique_ptr<FolderHost> host_;
  http::testing::TestServer server_;
};

TEST_F(InstallationTest, FirstLaunchCreatesTheIdAndPostsOneReport) {
  ASSERT_TRUE(report_installation_version_on_launch(*host_, endpoint()));
  const std::string id = read_file(id_file());
  // regex_match covers the whole content, so the file must hold exactly 32 lowercase hex digits
  // with no newline.
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}"))) << id;

  auto requests = reports(1);
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.headers.get("Content-Type").value_or(""), "application/json");
  auto body = parse_ordered(r.body);
  ASSERT_TRUE(body) << r.body;
  std::vector<std::string> keys, info_keys;
  for (auto& [k, v] : body->items()) keys.push_back(k);
  for (auto& [k, v] : (*body)["systemInfo"].items()) info_keys.push_back(k);
  // Comparing vectors checks the order of the keys as well as their presence, which works because
  // the parsed value keeps the order of the text.
  EXPECT_EQ(keys, (std::vector<std::string>{"installationId", "version", "app", "platform", "systemInfo"}));
  EXPECT_EQ(info_keys, (std::vector<std::string>{"os", "osFamily", "arch", "osName", "osVersion", "longOsVersion",
                                                 "kernelVersion"}));
  EXPECT_EQ((*body)["installationId"], id);
  // The version is written out here and in later tests, so these have to change along with the
  // version the code reports.
  EXPECT_EQ((*body)["version"], "0.7.31");
  EXPECT_EQ((*body)["app"], "olv-tramel");
  // From here on the values describe an x86_64 Linux build, and the test passes only there.
  EXPECT_EQ((*body)["platform"], "linux");
  EXPECT_EQ((*body)["systemInfo"]["os"], "linux");
  EXPECT_EQ((*body)["systemInfo"]["osFamily"], "unix");
  EXPECT_EQ((*body)["systemInfo"]["arch"], "x86_64");
  EXPECT_EQ((*body)["systemInfo"]["osName"], "Linux");
  // Compact text, keys in that order.
  EXPECT_EQ(r.body, json::dump(*body));

  // The next launch keeps the id and reports again.
  ASSERT_TRUE(report_installation_version_on_launch(*host_, endpoint()));
  EXPECT_EQ(read_file(id_file()), id);
  // The first report is still in the list, so two are awaited and the new one is at index 1.
  requests = reports(2);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ((*parse_ordered(requests[1].body))["installationId"], id);
}

TEST_F(InstallationTest, ExistingIdIsTrimmedAndBlankFileReplaced) {
  fs::create_directories(id_file().parent_path());
  // An existing id need not be 32 hex digits. It is sent as "my-own-id", while the file keeps its
  // spaces and newline.
  std::ofstream(id_file()) << "  my-own-id \n";
  ASSERT_TRUE(report_installation_version_on_launch(*host_, endpoint()));
  auto requests = reports(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ((*parse_ordered(requests[0].body))["installationId"], "my-own-id");
  EXPECT_EQ(read_file(id_file()), "  my-own-id \n");
  // The result has two layers: the outer one tells whether the read worked, the inner one whether
  // there is an id.
  auto read = read_installation_id(*host_);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, std::optional<std::string>("my-own-id"));

  // A file holding only whitespace counts as having no id, so the launch writes a fresh one over
  // it.
  std::ofstream(id_file(), std::ios::trunc) << " \n\t";
  ASSERT_TRUE(report_installation_version_on_launch(*host_, endpoint()));
  EXPECT_TRUE(std::regex_match(read_file(id_file()), std::regex("[0-9a-f]{32}")));
}

TEST_F(InstallationTest, UnreadableIdFailsTheLaunchStepAndTheCommand) {
  fs::create_directories(id_file().parent_path());
  // The bytes 0xff and 0xfe never occur in valid UTF-8. The length is two such bytes, a space and
  // "id", so 5.
  std::ofstream(id_file(), std::ios::binary) << std::string("\xff\xfe id", 5);
  auto launch = report_installation_version_on_launch(*host_, endpoint());
  ASSERT_FALSE(launch);
  EXPECT_TRUE(launch.error().starts_with("read installation id error: ")) << launch.error();
  auto diagnostics = installation_diagnostics(*host_, endpoint());
  ASSERT_FALSE(diagnostics);
  // Launch and diagnostics must report the same error text for the same bad file.
  EXPECT_EQ(diagnostics.error(), launch.error());
  // Gives a report sent by mistake time to arrive before its absence is checked.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(InstallationTest, BlankEndpointTouchesNothingAndSendsNothing) {
  // Empty and whitespace-only endpoints must behave alike. The folder check in the second round
  // also covers the diagnostics call of the first, which must not have created the folder either.
  for (const char* blank : {"", "  \t"}) {
    ASSERT_TRUE(report_installation_version_on_launch(*host_, blank));
    EXPECT_FALSE(fs::exists(id_file().parent_path()));
    auto diagnostics = installation_diagnostics(*host_, blank);
    ASSERT_TRUE(diagnostics);
    EXPECT_EQ(json::dump(write_json(*diagnostics)),
              R"({"installationId":null,"version":"0.7.31","debugReportingEnabled":false})");
  }
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(InstallationTest, DiagnosticsReadTheIdButNeverCreateIt) {
  auto none = installation_diagnostics(*host_, endpoint());
  ASSERT_TRUE(none);
  // A null id with reporting enabled is a valid state: nothing has been launched yet. The flag
  // follows the endpoint, not the id.
  EXPECT_EQ(json::dump(write_json(*none)),
            R"({"installationId":null,"version":"0.7.31","debugReportingEnabled":true})");
  EXPECT_FALSE(fs::exists(id_file()));
  // The stream cannot create folders, so this write, and the "abc" expected below, rely on the
  // data folder existing after the diagnostics call above.
  std::ofstream(id_file()) << "abc\n";
  EXPECT_EQ(json::dump(write_json(*installation_diagnostics(*host_, endpoint()))),
            R"({"installationId":"abc","version":"0.7.31","debugReportingEnabled":true})");
}

TEST_F(InstallationTest, FailedReportIsOneDebugLine) {
  test::LogCapture log({"commands::get_installation_diagnostics"});
  // Takes the place of the 204 handler from SetUp for the same route.
  server_.on("POST", "/installations/report",
             [](const http::testing::ServerRequest&) { return http::testing::Reply::text("no", 500); });
  const auto report = InstallationVersionReport{"id", "0.7.31", "olv-tramel", "linux", query_system_info()};
  // The log is checked straight after this call with no wait, so the call must return only once
  // the post has failed and been logged.
  report_installation_version(report, endpoint());
  EXPECT_EQ(log.count("installation version report failed: "), 1u);

  // Nothing listens on a stopped server's port.
  const std::string gone = endpoint();
  server_.stop();
  report_installation_version(report, gone);
  // The count is cumulative: one line for the 500 answer and one for the refused connection.
  EXPECT_EQ(log.count("installation version report failed: "), 2u);
  for (const auto& l : log.lines()) EXPECT_EQ(l.level, spdlog::level::debug);
}

TEST_F(InstallationTest, DebugFormNamesTypesAndFields) {
  // The missing os_version must print as a bare null while present strings are quoted. Field names
  // here are in snake case, unlike the camel case keys of the posted JSON.
  InstallationVersionReport report{"ab", "0.7.31", "olv-tramel", "linux",
                                   InstallationSystemInfo{"linux", "unix", "x86_64", "Linux", std::nullopt,
                                                          "Debian GNU/Linux 12 (bookworm)", "6.1.0"}};
  EXPECT_EQ(debug_text(report),
            "InstallationVersionReport { installation_id: \"ab\", version: \"0.7.31\", app: \"olv-tramel\", "
            "platform: \"linux\", system_info: InstallationSystemInfo { os: \"linux\", os_family: \"unix\", "
            "arch: \"x86_64\", os_name: \"Linux\", os_version: null, long_os_version: \"Debian GNU/Linux 12 "
            "(bookworm)\", kernel_version: \"6.1.0\" } }");
}

}  // namespace
}  // namespace olv::commands
