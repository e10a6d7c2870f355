// The commands through the headless program olv-ipc, against the fake
// dashboard: what the interface would see line by line, and that an
// endpoint's secret reaches the dashboard and nothing else.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "olv_dashboard/proto/messages.h"
#include "src/dashboard_commands/testing/fake_dashboard.h"
#include "tools/testing/process.h"
#include "tools/testing/temp_dir.h"

namespace olv::dashboard_commands {
namespace {

namespace fs = std::filesystem;
using namespace olv_dashboard;
using testing::FakeAnswer;
using testing::FakeCall;
using testing::FakeDashboard;

bool any_file_holds(const fs::path& folder, const std::string& needle) {
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    if (content.str().find(needle) != std::string::npos) return true;
  }
  return false;
}

TEST(OlvIpc, UploadAndEndpointAgainstTheFake) {
  auto dir = test::TempDir::create(fs::path(OLV_TEST_TMP), "dashboard_olv_ipc");
  ASSERT_TRUE(dir) << dir.error();
  auto fake = FakeDashboard::start();
  ASSERT_TRUE(fake) << fake.error();
  (*fake)->reply("InitWorkspaceFileUpload", InitUploadReply{"u1", "", "", "a1", "k1"});
  auto received = std::make_shared<std::uint64_t>(0);
  (*fake)->on("UploadChunk", [received](const FakeCall& call) {
    *received += call.decode<UploadChunkObj>().chunk_data.size();
    UploadChunkReply reply;
    reply.result = "stored";
    reply.bytes_received = *received;
    reply.is_complete = *received == 8388609;
    reply.artifact_id = "a1";
    reply.object_key = "k1";
    return FakeAnswer::of(reply);
  });
  (*fake)->reply("CreateArtifactEndpoint", ObjectAddedReply{"", "", "e1"});

  const fs::path data = *dir / "data";
  const fs::path file = *dir / "big.bin";
  {
    std::ofstream out(file, std::ios::binary);
    out << std::string(8388609, 'x');
  }
  const std::string secret = "S3CR3T-olv-ipc-4471";
  const fs::path input = *dir / "input";
  std::ofstream(input)
      << "count_workspace_files {\"token\":\"t\",\"workspaceId\":\"w\",\"recursive\":false}\n"
      << "upload_file_from_path {\"filePath\":\"/nonexistent/x\",\"filename\":\"x\",\"workspaceId\":\"w\","
         "\"token\":\"t\",\"eventTag\":\"t0\"}\n"
      << "init_client {\"dashboardUrl\":\"" << (*fake)->url() << "\"}\n"
      << "upload_workspace_file_from_path {\"filePath\":\"" << file.string()
      << "\",\"filename\":\"big.bin\",\"workspaceId\":\"w1\",\"token\":\"tok\",\"eventTag\":\"t1\"}\n"
      << "create_artifact_endpoint {\"token\":\"tok\",\"payload\":[\"w1\",\"s3\",\"Main\",null,\"eu\",\"b\",\"\","
         "true,\"p/\",\"AKID\",\""
      << secret << "\",true]}\n";
  const std::string program = std::string(OLV_BINARY_DIR) + "/bin/olv-ipc";
  auto run = test::run_command({.argv = {"/bin/sh", "-c",
                                         "exec \"$0\" --data-dir \"$1\" run < \"$2\"", program, data.string(),
                                         input.string()},
                                .env = {{"SPDLOG_LEVEL", "debug"}}});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, 0) << run->output;
  const std::string expected =
      "err \"Dashboard Client needs to be initialized!\"\n"
      "err {\"error\":\"file_not_found\",\"message\":\"File does not exist: /nonexistent/x\"}\n"
      "ok {\"success\":\"all\"}\n"
      "ok {\"artifactId\":\"a1\",\"bytesReceived\":8388609,\"isComplete\":true,\"objectKey\":\"k1\","
      "\"result\":\"stored\",\"status\":\"ok\"}\n"
      "event onUploadProgress_t1 99\n"
      "event onUploadProgress_t1 100\n"
      "event onUploadProgress_t1 100\n"
      "ok {\"createdId\":\"e1\",\"status\":\"ok\"}\n";
  // Log lines (standard error) interleave with the answers; keep the answers.
  std::string answers;
  std::istringstream lines(run->output);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("ok ") || line.starts_with("err ") || line.starts_with("event ")) answers += line + "\n";
  }
  EXPECT_EQ(answers, expected) << run->output;

  auto endpoint = (*fake)->calls("CreateArtifactEndpoint");
  ASSERT_EQ(endpoint.size(), 1u);
  EXPECT_EQ(endpoint[0].decode<CreateArtifactEndpointObj>().secret_access_key, secret);
  EXPECT_EQ(endpoint[0].authorization(), "tok");
  EXPECT_EQ(run->output.find(secret), std::string::npos);
  EXPECT_FALSE(any_file_holds(data, secret));
}

}  // namespace
}  // namespace olv::dashboard_commands
