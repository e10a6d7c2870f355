// A download onto a full disk, made real: the test program runs itself again
// in a mount namespace (inside a user namespace, so no privilege is needed)
// where a 256 KiB tmpfs is mounted over a fresh folder. Where namespaces are
// not allowed the test is skipped.

#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "src/http_download/commands.h"
#include "src/http_download/session_runner.h"
#include "src/http_download/tests/fixtures.h"
#include "tools/testing/process.h"

namespace olv::http_download {
namespace {

using namespace testing;
using download_manager::get_temp_file_path;

constexpr const char* kFolderVariable = "OLV_FULL_DISK_FOLDER";
constexpr int kNoMount = 77;

// Inside the namespace: the folder is the small tmpfs.
void download_onto_the_full_disk(const std::filesystem::path& folder) {
  TestServer server;
  serve(server, "/m.gguf", pattern(1 << 20));
  DownloadServices services;
  services.transfer.retry = fast_retry();
  services.app_data_dir = [folder]() -> std::expected<std::filesystem::path, std::string> { return folder; };
  const auto url = *url::parse(server.url("/m.gguf"));
  const auto full = [](const std::filesystem::path& output) {
    return "download failed: Failed to write temporary file " + get_temp_file_path(output).string() +
           ": No space left on device";
  };

  // The direct download command answers with the reason.
  download_manager::testing::RecordingSink window;
  auto answer = http_download_command(services, {{url, "m.gguf"}}, "direct", window);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error()["error"], "download_failed");
  EXPECT_EQ(answer.error()["message"], full(folder / "direct" / "m.gguf"));
  // The bytes that fitted stay for a later resume; no second attempt was made.
  const auto partial = get_temp_file_path(folder / "direct" / "m.gguf");
  EXPECT_GT(std::filesystem::file_size(partial), 0u);
  EXPECT_LT(std::filesystem::file_size(partial), 1u << 20);
  EXPECT_EQ(requests_to(server, "GET", "/m.gguf").size(), 1u);
  std::filesystem::remove(partial);

  // A session keeps it as its error message.
  download_manager::DownloadDescriptor d;
  d.display_name = "m.gguf";
  const std::string id = services.registry->find_or_create_matching_http_session(*services.events, d, {}).download_id;
  const auto output = folder / "model" / "m.gguf";
  auto outcome = execute_http_download_session(services, id, {{url, output}});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), full(output));
  EXPECT_EQ(services.registry->get_event(id)->error_message, full(output));
  EXPECT_EQ(requests_to(server, "GET", "/m.gguf").size(), 2u);
}

std::optional<std::string> program_path() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return self.string();
}

TEST(FullDisk, IsNamedInTheAnswerAndTheSessionsErrorAndNotRetried) {
  if (const char* folder = std::getenv(kFolderVariable)) return download_onto_the_full_disk(folder);

  auto dir = test::TempDir::create(OLV_TEST_TMP, "full-disk");
  ASSERT_TRUE(dir);
  auto self = program_path();
  ASSERT_TRUE(self);
  const std::string mount = "mount -t tmpfs -o size=256k olv-full-disk \"$0\" || exit " + std::to_string(kNoMount) +
                            "; exec \"$@\"";
  std::vector<std::string> argv = {"unshare", "--user", "--map-root-user", "--mount", "sh", "-c", mount,
                                   dir->path().string(), *self, "--gtest_filter=FullDisk.*"};
  auto run = test::run_command({argv, {{kFolderVariable, dir->path().string()}}, {}});
  ASSERT_TRUE(run) << run.error();
  // unshare itself fails (1, its own message first) where user namespaces
  // are not allowed.
  if (run->exit_code == kNoMount || (run->exit_code == 1 && run->output.starts_with("unshare:")))
    GTEST_SKIP() << "no mount namespace here: " << run->output;
  EXPECT_EQ(run->exit_code, 0) << run->output;
  EXPECT_NE(run->output.find("[  PASSED  ] 1 test"), std::string::npos) << run->output;
}

}  // namespace
}  // namespace olv::http_download
