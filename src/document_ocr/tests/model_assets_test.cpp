// The two model files: their addresses and places, the size check against
// the hub, and the download session that brings them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "platform/json/write.h"
#include "src/document_ocr/model_assets.h"
#include "src/document_ocr/testing/scripted_ocr.h"
#include "src/download_manager/download_manager.h"
#include "src/http_download/commands.h"
#include "src/http_download/host_services.h"
#include "src/state/headless_host.h"
#include "tools/testing/temp_dir.h"

namespace olv::document_ocr {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::OcrHub;

// A file that cannot be opened reads as an empty string, so comparing with the hub's bytes then
// fails.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives each test its own hub, data folder, host and downloads. The hub is a member, so its
// environment variables are set before SetUp runs and removed when the test's fixture is
// destroyed.
class ModelAssetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = test::TempDir::create(OLV_TEST_TMP, "ocr-assets");
    ASSERT_TRUE(made) << made.error();
    dir_.emplace(std::move(*made));
    host_ = std::make_shared<state::HeadlessHost>(dir_->path() / "data");
  }

  // Must be the folder the host uses for its models, since files placed here are expected to be
  // found through the host.
  fs::path models() const { return dir_->path() / "data" / "model"; }
  // Dereferences without a check, so it needs a usable OLV_HUB_URL: the path lookup fails when
  // that setting is refused.
  OcrModelPaths paths() const { return *required_ocr_model_paths(models()); }
  // The payloads of the download events so far.
  std::vector<json::Ordered> download_events() {
    std::vector<json::Ordered> out;
    for (auto& e : host_->take_events()) {
      if (e.name == "download_state_changed") out.push_back(std::move(e.payload));
    }
    return out;
  }

  // The weights are large enough for the slow transfer to be caught midway, and the sizes differ
  // so the two files cannot be mistaken for each other.
  OcrHub hub_{std::string(300'000, 'w'), std::string(2048, 'p')};
  std::optional<test::TempDir> dir_;
  std::shared_ptr<state::HeadlessHost> host_;
  download_manager::Downloads downloads_;
};

// Covers the account setting, its built-in default and the refusal of a bad hub. The order
// matters: the account variable is removed midway, so the entries checked afterwards use the
// default account.
TEST_F(ModelAssetsTest, AddressesComeFromTheHubSettingAndTheAccount) {
  EXPECT_EQ(ocr_file_address(kOcrWeightsFile),
            hub_.server.url(OcrHub::path_of("GLM-OCR.Q4_K_M.gguf")));
  ::unsetenv("OLV_OCR_HUB_ACCOUNT");
  EXPECT_EQ(ocr_file_address(kOcrMmprojFile),
            hub_.server.base_url() + "/olv-tramel/GLM-OCR-GGUF/resolve/main/GLM-OCR.mmproj-Q8_0.gguf");

  auto entries = required_ocr_model_entries();
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  const std::string files[] = {"GLM-OCR.Q4_K_M.gguf", "GLM-OCR.mmproj-Q8_0.gguf"};
  for (std::size_t i = 0; i < 2; ++i) {
    // std::get throws if an entry has another kind of source, which fails the test.
    const auto& http = std::get<objects::NormalHttp>((*entries)[i].source);
    EXPECT_EQ(http.url.href(), ocr_file_address(files[i]));
    EXPECT_EQ(http.output_file, files[i]);
    EXPECT_TRUE(http.auto_download);
    EXPECT_FALSE(http.mmproj_path);
  }

  // A hub address files cannot be fetched from is refused by the setting's name.
  for (const char* hub : {"not an address", "localhost:8080"}) {
    ::setenv("OLV_HUB_URL", hub, 1);
    const std::string refused =
        "OLV_HUB_URL must be an http:// or https:// address with its scheme, like https://huggingface.co";
    // Even the local paths are refused under a bad hub setting, with the same message as the
    // entries.
    auto bad = required_ocr_model_paths(models());
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), refused);
    EXPECT_EQ(required_ocr_model_entries().error().message(), refused);
  }
}

// Tells a mismatch from a failure: an absent file, a folder or a 404 from the hub is a plain
// false, while a hub that cannot be reached is an error.
TEST_F(ModelAssetsTest, TheSizeCheckComparesWithTheHubsContentLength) {
  hub_.server.on("HEAD", "/gone", [](const auto&) { return http::testing::Reply::text("", 404); });
  const fs::path exact = dir_->path() / "exact";
  std::ofstream(exact, std::ios::binary) << hub_.mmproj;
  const fs::path short_one = dir_->path() / "short";
  // One byte short, 2,047 against the hub's 2,048. The temporary stream closes at the end of the
  // statement, so the bytes are on disk before the size is read.
  std::ofstream(short_one, std::ios::binary) << hub_.mmproj.substr(1);
  const auto mmproj = *url::parse(hub_.server.url(OcrHub::path_of(kOcrMmprojFile)));
  struct Case {
    fs::path local;
    url::Url remote;
    bool expected;
  };
  const std::vector<Case> cases = {
      {exact, mmproj, true},
      {short_one, mmproj, false},
      {dir_->path() / "absent", mmproj, false},
      {dir_->path(), mmproj, false},  // a folder
      {exact, *url::parse(hub_.server.url("/gone")), false},
  };
  for (const auto& c : cases) {
    auto matches = local_file_matches_remote_size(c.local, c.remote);
    ASSERT_TRUE(matches) << c.local;
    EXPECT_EQ(*matches, c.expected) << c.local << " " << c.remote.href();
  }
  // Comes last because the cases above need the server to answer.
  hub_.server.stop();
  auto unreachable = local_file_matches_remote_size(exact, mmproj);
  ASSERT_FALSE(unreachable);
  EXPECT_FALSE(unreachable.error().message().empty());
}

// One HEAD per file settles that nothing has to be fetched; without a session there are no
// download events either.
TEST_F(ModelAssetsTest, FilesWithTheHubsSizesNeedTwoHeadRequestsAndNoSession) {
  hub_.place_files(models());
  ASSERT_TRUE(ensure_ocr_model_assets(host_, downloads_));
  EXPECT_EQ(hub_.requests("HEAD").size(), 2u);
  EXPECT_TRUE(hub_.requests("GET").empty());
  EXPECT_TRUE(download_events().empty());
}

TEST_F(ModelAssetsTest, AShortWeightsFileIsFetchedInOneSessionHoldingBothFiles) {
  hub_.place_files(models());
  // Opening the stream truncates the placed file, leaving 299,999 of 300,000 bytes, so only the
  // size check can tell that it is incomplete.
  std::ofstream(paths().weights, std::ios::binary) << hub_.weights.substr(1);
  ASSERT_TRUE(ensure_ocr_model_assets(host_, downloads_));
  EXPECT_EQ(read_file(paths().weights), hub_.weights);
  EXPECT_EQ(read_file(paths().mmproj), hub_.mmproj);

  auto events = download_events();
  ASSERT_FALSE(events.empty());
  // The first event's id is the reference: the loop expects it on each event, which shows that a
  // single session did the work.
  const std::string id = events.front()["downloadId"];
  for (const auto& e : events) {
    EXPECT_EQ(e["downloadId"], id);
    EXPECT_EQ(e["kind"], "ocrAsset");
    EXPECT_EQ(e["displayName"], "OCR assets");
    // The session is shown under the weights' file name although it holds both files.
    EXPECT_EQ(e["filename"], "GLM-OCR.Q4_K_M.gguf");
    EXPECT_TRUE(e["modelId"].is_null());
  }
  EXPECT_EQ(events.back()["status"], "completed");
  // The entries are still in the registry after completion, and they include the projector that
  // needed no transfer.
  auto entries = downloads_.registry->get_resume_entries(id);
  ASSERT_TRUE(entries);
  EXPECT_EQ(*entries, *required_ocr_model_entries());
  // The complete projector is not fetched again.
  for (const auto& r : hub_.requests("GET")) EXPECT_EQ(r.path, OcrHub::path_of(kOcrWeightsFile));
  // Needed beside the loop above, which would also pass if there had been no GET at all.
  EXPECT_FALSE(hub_.requests("GET").empty());
}

TEST_F(ModelAssetsTest, APausedDownloadEndsTheRunPaused) {
  hub_.serve_weights_slowly();
  // The call blocks until its session ends, so it runs on another thread while this one pauses the
  // download.
  auto run = std::async(std::launch::async, [&] { return ensure_ocr_model_assets(host_, downloads_); });
  const fs::path partial = download_manager::get_temp_file_path(paths().weights);
  std::error_code ec;
  // Polls for up to 3,000 times 10 ms, 30 seconds, until the partial file holds bytes. The error
  // code has to be checked too: for an absent file file_size returns the largest value, which is
  // also above 0.
  for (int i = 0; i < 3000 && !(fs::file_size(partial, ec) > 0 && !ec); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GT(fs::file_size(partial, ec), 0u);

  std::string id;
  // The run does not hand out its session id, so it is taken from the events sent so far.
  for (const auto& e : download_events()) id = e["downloadId"];
  auto paused = http_download::pause_download(http_download::host_download_services(host_, downloads_), id);
  ASSERT_TRUE(paused && *paused == json::Ordered({{"status", "paused"}})) << json::dump(paused ? *paused : paused.error());

  // Waits for the run to notice the pause; the result is an OCR error of its own kind, so callers
  // can tell it from a failed download.
  auto result = run.get();
  ASSERT_FALSE(result);
  ASSERT_TRUE(result.error().ocr_error());
  EXPECT_EQ(result.error().ocr_error()->kind, OcrError::download_paused);
  EXPECT_EQ(result.error().message(), "OCR asset download paused");
}

// A failed download ends the run at once with its reason and the files'
// address; its session stays failed, and the next run joins and finishes it.
TEST_F(ModelAssetsTest, AFailedDownloadEndsTheRunAndTheNextRunFinishesIt) {
  // Atomic because the handler reads it while serving requests and the test changes it between
  // runs.
  std::atomic<bool> projector_served{false};
  hub_.server.on("HEAD", OcrHub::path_of(kOcrMmprojFile), [&](const http::testing::ServerRequest& r) {
    if (!projector_served) return http::testing::Reply::text("", 503);
    return http::testing::Reply::content(r, hub_.mmproj);
  });

  auto failed = ensure_ocr_model_assets(host_, downloads_);
  ASSERT_FALSE(failed);
  // An ordinary failure carries no OCR error kind, unlike the pause above.
  EXPECT_FALSE(failed.error().ocr_error());
  // The message names the request that failed and then the files' common address, which
  // ocr_file_address gives for an empty file name.
  EXPECT_EQ(failed.error().message(), "could not fetch the OCR model's files (Failed to HEAD " +
                                          ocr_file_address(kOcrMmprojFile) + ": 503 Service Unavailable) from " +
                                          ocr_file_address(""));
  std::string first;
  // Keeps the id of the failed session for comparison with the next run.
  for (const auto& e : download_events()) {
    if (e["status"] == "failed") first = e["downloadId"];
  }
  ASSERT_FALSE(first.empty());

  projector_served = true;
  auto done = ensure_ocr_model_assets(host_, downloads_);
  ASSERT_TRUE(done) << done.error().full();
  std::vector<std::string> ids;
  for (const auto& e : download_events()) ids.push_back(e["downloadId"]);
  // Compares with a list of the same length filled with the first id, so an event from a second
  // session would break the match.
  EXPECT_EQ(ids, std::vector<std::string>(ids.size(), first));
  EXPECT_EQ(read_file(paths().weights), hub_.weights);
  EXPECT_EQ(read_file(paths().mmproj), hub_.mmproj);
}

// Presence is checked in order, weights before projector: with both absent the weights are
// reported, and the projector only once the weights exist.
TEST_F(ModelAssetsTest, AFileStillMissingIsReportedAsMissing) {
  const OcrModelPaths p = paths();
  auto none = require_ocr_model_files(p);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().ocr_error(), OcrError::model_not_found_at(p.weights));
  EXPECT_EQ(none.error().message(), "Dedicated OCR model not found: " + p.weights.string());

  fs::create_directories(p.weights.parent_path());
  // A single byte is enough here, since this check looks at presence and not at size.
  std::ofstream(p.weights) << "w";
  fs::create_directories(p.mmproj);  // a folder is not the file
  auto folder = require_ocr_model_files(p);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().ocr_error(), OcrError::mmproj_not_found_at(p.mmproj));
  EXPECT_EQ(folder.error().message(), "Dedicated OCR mmproj not found: " + p.mmproj.string());
}

}  // namespace
}  // namespace olv::document_ocr
