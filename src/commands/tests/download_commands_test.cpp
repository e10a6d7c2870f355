// The download commands through the dispatcher, on a headless core with its
// own data folder, against a loopback file server.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "platform/http/testing/server.h"
#include "platform/json/write.h"
#include "src/app/headless.h"
#include "tools/testing/temp_dir.h"

namespace olv::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using http::testing::Reply;
using http::testing::ServerRequest;
using http::testing::TestServer;

// Each test starts its own core on an empty temporary folder, sends commands by name with JSON
// arguments, and judges them by the answer text, the events and the files left behind.
class DownloadCommandsDispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(OLV_TEST_TMP);
    auto dir = test::TempDir::create(OLV_TEST_TMP, "download-dispatch");
    ASSERT_TRUE(dir) << dir.error();
    dir_.emplace(std::move(*dir));
    data_ = dir_->path() / "data";
    auto core = app::HeadlessCore::start(data_);
    ASSERT_TRUE(core) << core.error();
    core_ = std::move(*core);
  }

  // Flattens an answer into one string: "ok " or "err " followed by the dumped JSON, so a test can
  // compare outcome and value together. Events that came with the answer are appended to events_,
  // which is never cleared, so it keeps the order of the whole test.
  std::string call(std::string name, json::Value args) {
    auto out = core_->call(std::move(name), std::move(args));
    for (auto& e : out.events) events_.push_back(std::move(e));
    return (out.ok ? "ok " : "err ") + json::dump(out.value);
  }
  // The events that background work sent after the last answer.
  void collect() {
    for (auto& e : core_->host().take_events()) events_.push_back(std::move(e));
  }
  // Drains the pending events first, so calling this in a loop is what lets a test see progress.
  // The scan runs oldest to newest and overwrites, so the last match wins; an id with no event yet
  // gives an empty string.
  std::string last_state_of(const std::string& id) {
    collect();
    std::string status;
    for (const auto& e : events_)
      if (e.name == "download_state_changed" && e.payload["downloadId"] == id) status = e.payload["status"];
    return status;
  }

  // Members are destroyed in reverse order: the core goes before the temporary folder it works in,
  // and the server goes last, so the core never outlives either.
  TestServer server_;
  std::optional<test::TempDir> dir_;
  fs::path data_;
  std::unique_ptr<app::HeadlessCore> core_;
  std::vector<state::Event> events_;
};

TEST_F(DownloadCommandsDispatchTest, ModelEntriesAreFetchedIntoTheModelsFolder) {
  const std::string data(70000, 'm');
  // The file is held back until the second sync has been asked, so the first
  // download is still active then whatever the machine's speed.
  std::promise<void> asked_twice;
  // A shared_future can be copied, so the handler owns its copy and can wait on it again if the
  // file is requested more than once.
  std::shared_future<void> gate = asked_twice.get_future().share();
  server_.on("GET", "/files/m.gguf", [&data, gate](const ServerRequest& r) {
    // The wait is bounded: after 30 seconds the content is served even if the gate was never
    // opened.
    gate.wait_for(30s);
    return Reply::content(r, data);
  });
  // The output name climbs out of its folder on purpose. The file is expected below as
  // data/model/m.gguf, so the "../" must have no effect.
  const json::Value args = {
      {"models", {{{"normalHttp", {{"url", server_.url("/files/m.gguf")}, {"outputFile", "../m.gguf"}, {"autoDownload", false}}}}}},
      {"isAutoDownloading", false},
      {"descriptor", {{"kind", "model"}, {"displayName", "M"}, {"modelId", "org/m"}, {"source", "modelSelection"}}}};
  const std::string first = call("sync_downloadable_models", args);
  ASSERT_TRUE(first.starts_with(R"(ok {"downloadId":"download_)")) << first;
  // Skips the three characters of "ok " to leave plain JSON.
  const std::string id = json::Value::parse(first.substr(3))["downloadId"];
  // An identical request while the download is active must return the same id, not start a second
  // download. The gate may open only after this call.
  EXPECT_EQ(call("sync_downloadable_models", args), first);
  asked_twice.set_value();

  // The download finishes in the background, so the state is polled every 5 ms for at most 10
  // seconds. The check after the loop then reports the state it stopped at.
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (last_state_of(id) != "completed" && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(last_state_of(id), "completed");
  std::ifstream in(data_ / "model" / "m.gguf", std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), data);
  // The first event of the session, emitted to every window.
  ASSERT_FALSE(events_.empty());
  EXPECT_EQ(events_[0].name, "download_state_changed");
  EXPECT_EQ(events_[0].window, "");
  // The payload is compared as text, so the order of the keys counts as well as their values.
  EXPECT_EQ(json::dump(events_[0].payload),
            R"({"downloadId":")" + id +
                R"(","kind":"model","status":"queued","progressPct":0,"displayName":"M","filename":null,)"
                R"("modelId":"org/m","canPause":true,"canResume":false,"canCancel":true,"errorMessage":null})");
  // A completed download must leave the active list.
  EXPECT_EQ(call("list_active_downloads", json::Value::object()), "ok []");
}

TEST_F(DownloadCommandsDispatchTest, ArgumentsAreCheckedBeforeTheBodyRuns) {
  // The variant is spelled "normalHttp" in the test above; "LocalFile" is not a known one. The
  // descriptor is missing too, but the error expected is the one that names the variant.
  const std::string answer = call("sync_downloadable_models",
                                  {{"models", {{{"LocalFile", {{"path", "a"}}}}}}, {"isAutoDownloading", false}});
  EXPECT_TRUE(answer.starts_with("err ")) << answer;
  EXPECT_NE(answer.find("unknown variant `LocalFile`"), std::string::npos) << answer;
  // An unknown id is not a failed command: the answer is still "ok", and the failure sits in the
  // status field of its value.
  EXPECT_EQ(call("pause_download", {{"downloadId", "x"}}), R"(ok {"message":"Download not found","status":"error"})");
  EXPECT_EQ(call("stop_download", {{"filename", "x.gguf"}, {"deleteFile", false}}),
            R"(ok {"message":"Download not found for id: x.gguf","status":"error"})");
}

TEST_F(DownloadCommandsDispatchTest, DirectDownloadReportsToTheCallingWindow) {
  // With nothing to fetch, the command still creates the folder and reports 100 once. That event
  // is addressed to "main", unlike the state events above, whose window is empty.
  EXPECT_EQ(call("http_download_command", {{"urlAndOutputNames", json::Value::array()}, {"persistFolder", "x"}}),
            R"(ok {"status":"done"})");
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].name, "onDownloadProgress");
  EXPECT_EQ(events_[0].window, "main");
  EXPECT_EQ(json::dump(events_[0].payload), "100");
  EXPECT_TRUE(fs::is_directory(data_ / "x"));

  server_.on("GET", "/to-file", [](const ServerRequest&) { return Reply::redirect("file:///etc/hostname"); });
  // The inner arrays are spelled out because a braced pair of strings inside another list would
  // become an object with the URL as its key.
  const std::string refused = call(
      "http_download_command",
      {{"urlAndOutputNames", json::Value::array({json::Value::array({server_.url("/to-file"), "y"})})},
       {"persistFolder", "x"}});
  // A redirect from HTTP to a file: URL must fail the command and leave no output file.
  EXPECT_TRUE(refused.starts_with(R"(err {"error":"download_urls_error")")) << refused;
  EXPECT_FALSE(fs::exists(data_ / "x" / "y"));
}

}  // namespace
}  // namespace olv::commands
