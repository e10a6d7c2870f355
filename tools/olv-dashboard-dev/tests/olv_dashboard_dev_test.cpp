// olv-dashboard-dev as outside checks use it: start, read the port, call,
// stop with SIGTERM.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "olv_dashboard/proto/messages.h"
#include "olv_dashboard/transport/testing/h2_client.h"
#include "tools/testing/process.h"
#include "tools/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using olv_dashboard::transport::HeaderList;
using olv_dashboard::transport::testing::frame;
using olv_dashboard::transport::testing::unary_call;

const std::string kBinary = OLV_BINARY_DIR "/bin/olv-dashboard-dev";

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Waits for the "listening <port>" line.
std::optional<std::uint16_t> wait_listening(const fs::path& output, olv::test::Process& process) {
  // The closing newline is part of the match, so a port caught half written, such as "listening
  // 80" of 8080, is not taken as complete. Group 2 holds the digits.
  const std::regex line("(^|\n)listening ([0-9]+)\n");
  // At least five seconds of 10 ms waits in all before giving up.
  for (int i = 0; i < 500; ++i) {
    std::smatch m;
    const std::string text = read_file(output);
    if (std::regex_search(text, m, line)) return static_cast<std::uint16_t>(std::stoi(m[2]));
    // Polled after the text is searched, so a server that fails at start ends the wait at once
    // instead of using up every try.
    if (process.poll()) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

TEST(OlvDashboardDev, ServesTheDashboardAndStopsOnSigterm) {
  auto dir = olv::test::TempDir::create(OLV_TEST_TMP, "dashboard-dev");
  ASSERT_TRUE(dir);
  const fs::path output = *dir / "output.txt";
  auto process = olv::test::Process::start(
      {{kBinary, "--listen", "127.0.0.1:0", "--data-dir", (*dir / "data").string()}, {}, output});
  ASSERT_TRUE(process) << process.error();
  auto port = wait_listening(output, *process);
  ASSERT_TRUE(port) << read_file(output);
  // Port 0 was asked for, so the printed number has to be the one really bound.
  EXPECT_NE(*port, 0);
  // The database is opened before the port is printed, so its folder must exist by now.
  EXPECT_TRUE(fs::is_directory(*dir / "data" / "store_db_local_dashboard"));

  olv_dashboard::Bytes request;
  ASSERT_TRUE(olv_dashboard::EchoObj{"ping"}.encode(request));
  auto echo = unary_call(*port, "/olv_dashboard.Dashboard/Echo", frame(request));
  olv_dashboard::Bytes reply;
  ASSERT_TRUE((olv_dashboard::StandardReply{"ping", "ok"}).encode(reply));
  EXPECT_EQ(echo.data, frame(reply));
  EXPECT_EQ(echo.trailers, (HeaderList{{"grpc-status", "0"}}));

  // Five zero bytes are a whole gRPC frame for an empty message: an uncompressed flag of 0, then a
  // four-byte length of 0.
  auto info = unary_call(*port, "/olv_dashboard.Dashboard/GetInfo", olv_dashboard::Bytes(5, 0));
  olv_dashboard::Bytes info_reply;
  ASSERT_TRUE((olv_dashboard::GetInfoReply{olv_dashboard::Info{"Private dashboard"}}).encode(info_reply));
  EXPECT_EQ(info.data, frame(info_reply));

  // An operation that needs a caller asks for the token.
  auto later = unary_call(*port, "/olv_dashboard.Dashboard/AddModel", olv_dashboard::Bytes(5, 0));
  // 16 is gRPC's UNAUTHENTICATED. The message travels percent-encoded, hence "%20" for each space.
  EXPECT_EQ(later.field("grpc-status"), "16");
  EXPECT_EQ(later.field("grpc-message"), "No%20valid%20auth%20token");

  // serve() returns 0 once sigwait has taken the signal and the server has stopped.
  EXPECT_EQ(process->stop(5s), 0);
  // First and last match coincide only if the line was printed once; wait_listening has already
  // shown that there is one.
  EXPECT_EQ(read_file(output).find("listening"), read_file(output).rfind("listening"));
}

TEST(OlvDashboardDev, RefusesBadArguments) {
  // Each case fails in parse_args, before any folder is made: required options absent, no colon in
  // the address, a port above 65535, an option without its value.
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {},
           {"--listen", "127.0.0.1:0"},
           {"--data-dir", "/tmp/x"},
           {"--listen", "127.0.0.1", "--data-dir", "/tmp/x"},
           {"--listen", "127.0.0.1:99999", "--data-dir", "/tmp/x"},
           {"--listen", "127.0.0.1:0", "--data-dir"},
       }) {
    args.insert(args.begin(), kBinary);
    auto result = olv::test::run_command({args, {}, {}});
    ASSERT_TRUE(result);
    // 2 is kept for bad usage; failures later in the start return 1.
    EXPECT_EQ(result->exit_code, 2);
    EXPECT_NE(result->output.find("usage: olv-dashboard-dev --listen HOST:PORT --data-dir DIR"), std::string::npos);
  }
}

}  // namespace
