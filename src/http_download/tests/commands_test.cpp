/*
 * Drives the download commands end to end against a loopback server and checks the JSON answers,
 * the files on disk, the registry's status and the requests the server saw. Most tests start a
 * session through sync(), wait with streaming() or reaches() for a known point, and then issue a
 * command. Slowed routes hold a transfer open long enough to be interrupted. Because sessions run
 * on their own, a test waits for the manager to go idle before it measures a partial file.
 */
#include "src/http_download/commands.h"
#include "src/http_download/session_runner.h"

#include <gtest/gtest.h>

#include "src/http_download/tests/fixtures.h"

namespace olv::http_download {
namespace {

using namespace testing;
using download_manager::DownloadDescriptor;
using download_manager::DownloadKind;
using download_manager::DownloadSource;
using download_manager::DownloadStatus;
using download_manager::get_temp_file_path;
using download_manager::testing::RecordingSink;

// Adds to the services fixture the entry builders, the waits for a session's state and the text
// form in which answers are compared.
class DownloadCommandsTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    // Makes the loopback server count as the model hub for URLs built by hub_url(), which use this
    // same host name.
    services_.hub_host = "localhost";
  }

  std::filesystem::path models() const { return dir_->path() / "model"; }
  std::string hub_url(std::string_view path) const {
    return "http://localhost:" + std::to_string(server_.port()) + std::string(path);
  }
  // The URL is dereferenced straight after parsing, so it must be valid.
  objects::ModelDownloadEntry http_entry(const std::string& url, const std::string& output,
                                         std::optional<std::string> mmproj = std::nullopt) const {
    return objects::ModelDownloadEntry{objects::NormalHttp{*url::parse(url), output, true, std::move(mmproj)}};
  }
  DownloadDescriptor model_descriptor(std::string id) const {
    return {DownloadKind::model, "Model", std::nullopt, std::move(id), DownloadSource::model_selection};
  }
  // Starts a model session for the entries and gives its id.
  std::string sync(std::vector<objects::ModelDownloadEntry> entries,
                   std::optional<DownloadDescriptor> descriptor = std::nullopt,
                   std::optional<std::string> token = std::nullopt, ArtifactLinkSlot slot = nullptr) {
    auto answer = sync_downloadable_models(services_, std::move(entries), false, std::move(descriptor),
                                           std::move(token), std::move(slot));
    // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(answer);
    EXPECT_EQ((*answer)["status"], "started");
    return (*answer)["downloadId"].get<std::string>();
  }
  bool reaches(const std::string& id, DownloadStatus status) {
    return eventually([&] { return status_is(*services_.registry, id, status); });
  }
  // Registered with the manager and some bytes written.
  bool streaming(const std::string& id, const std::filesystem::path& output) {
    // The !ec test is needed: for a missing file file_size returns the largest possible value,
    // which would pass the size test. With pieces of 4096 bytes, the limit of 10000 is passed once
    // three pieces (12288 bytes) are on disk.
    return eventually([&] {
      std::error_code ec;
      return !services_.transfer.manager->tracked_files(id).empty() &&
             std::filesystem::file_size(get_temp_file_path(output), ec) > 10000 && !ec;
    });
  }
  // The "rejected " prefix keeps the two kinds of refusal apart: a normal answer that holds an
  // error object, and a command that fails.
  static std::string text(const CommandAnswer& answer) {
    return answer ? json::dump(*answer) : "rejected " + json::dump(answer.error());
  }

};

TEST_F(DownloadCommandsTest, RefusalsResolveWithAnErrorObject) {
  const std::string missing = R"({"message":"Download not found","status":"error"})";
  EXPECT_EQ(text(pause_download(services_, "x")), missing);
  EXPECT_EQ(text(resume_download(services_, "x")), missing);
  EXPECT_EQ(text(retry_download(services_, "x")), missing);
  EXPECT_EQ(text(cancel_download(services_, "x")), missing);
  // stop_download looks for a file's id, not a session's, and its message repeats the id it was
  // given.
  EXPECT_EQ(text(stop_download(services_, "model.gguf", true)),
            R"({"message":"Download not found for id: model.gguf","status":"error"})");

  auto& registry = *services_.registry;
  // The session is put into the registry by hand and no runner is started, so its status changes
  // only through the calls below.
  const std::string id = registry.find_or_create_matching_session(*sink_, model_descriptor("m"), {}).download_id;
  registry.set_running(*sink_, id);
  // Nothing of it streams yet: the stop finds nothing and the session stays running.
  EXPECT_EQ(text(pause_download(services_, id)),
            R"(rejected {"message":"Download not found for id: )" + id + R"(","status":"error"})");
  EXPECT_TRUE(status_is(registry, id, DownloadStatus::running));
  // Resume asks for paused and retry for failed, so a running session is refused by both, each
  // with its own message.
  EXPECT_EQ(text(resume_download(services_, id)), R"({"message":"Download is not paused","status":"error"})");
  EXPECT_EQ(text(retry_download(services_, id)), R"({"message":"Download is not failed","status":"error"})");
  registry.set_paused(*sink_, id);
  EXPECT_EQ(text(pause_download(services_, id)), R"({"message":"Download is not running","status":"error"})");
  // Being failed is not enough for a retry. This session was made without a list of HTTP requests;
  // the one in the retry test further down is registered with its list and gets through.
  registry.set_failed(*sink_, id, "boom");
  EXPECT_EQ(text(retry_download(services_, id)), R"({"message":"Download cannot be retried","status":"error"})");
  // A failed session can be cancelled, which ends a wait for its retry; a
  // cancelled one cannot.
  EXPECT_EQ(text(cancel_download(services_, id)), R"({"status":"cancelled"})");
  EXPECT_TRUE(status_is(registry, id, DownloadStatus::cancelled));
  EXPECT_EQ(text(cancel_download(services_, id)), R"({"message":"Download cannot be cancelled","status":"error"})");
}

// Follows one file through pause and resume, and proves the continuation both by the bytes and by
// the second request's Range header.
TEST_F(DownloadCommandsTest, PauseKeepsThePartialFileAndResumeContinuesWithRange) {
  const std::string data = pattern(2'000'000);
  auto route = serve(server_, "/files/m.gguf", data);
  // 2,000,000 bytes make 489 pieces of up to 4096, so at 2 ms each the body takes about a second,
  // which leaves time to pause it midway.
  route->piece_delay = 2ms;
  const std::string id = sync({http_entry(server_.url("/files/m.gguf"), "m.gguf")}, model_descriptor("org/m"));
  ASSERT_TRUE(streaming(id, models() / "m.gguf"));

  EXPECT_EQ(text(pause_download(services_, id)), R"({"status":"paused"})");
  // The status turns paused before the transfer has surely ended. Without this wait the file could
  // still grow between reading its size and its content.
  ASSERT_TRUE(services_.transfer.manager->wait_until_idle(id, 10s));
  EXPECT_EQ(sink_->statuses().back(), "paused");
  const auto seen = sink_->statuses();
  // The runner also sees its channel close after a pause; this shows that it does not take that
  // for completion.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "completed"), 0);
  const auto temp = get_temp_file_path(models() / "m.gguf");
  const auto kept = std::filesystem::file_size(temp);
  EXPECT_GT(kept, 0u);
  // The partial file must be an exact prefix of the data, or continuing at its length would leave
  // a damaged file.
  EXPECT_EQ(read_file(temp), data.substr(0, kept));
  EXPECT_EQ(text(list_active_downloads(services_)), "[" + json::dump(write_json(*services_.registry->get_event(id))) + "]");

  // The route is shared with the server's handler, so the new delay holds for the resumed request.
  route->piece_delay = 0ms;
  EXPECT_EQ(text(resume_download(services_, id)), R"({"status":"resumed"})");
  // Refused although the download may have barely begun: the first resume has already moved the
  // status away from paused.
  EXPECT_EQ(text(resume_download(services_, id)), R"({"message":"Download is not paused","status":"error"})");
  ASSERT_TRUE(reaches(id, DownloadStatus::completed));
  EXPECT_EQ(read_file(models() / "m.gguf"), data);
  auto gets = requests_to(server_, "GET", "/files/m.gguf");
  // One GET from each run. Had 12288 bytes been kept, the second would ask for "bytes=12288-".
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_EQ(gets[1].headers.get("Range"), "bytes=" + std::to_string(kept) + "-");
}

TEST_F(DownloadCommandsTest, CancellingAPausedSessionRemovesItsTemporaryFiles) {
  auto route = serve(server_, "/files/m.gguf", pattern(2'000'000));
  route->piece_delay = 2ms;
  const std::string id = sync({http_entry(server_.url("/files/m.gguf"), "m.gguf")});
  ASSERT_TRUE(streaming(id, models() / "m.gguf"));
  ASSERT_EQ(text(pause_download(services_, id)), R"({"status":"paused"})");
  // After this no transfer is left that could clean up, so the removal below has to come from the
  // cancel command itself.
  ASSERT_TRUE(services_.transfer.manager->wait_until_idle(id, 10s));
  ASSERT_TRUE(std::filesystem::exists(get_temp_file_path(models() / "m.gguf")));

  EXPECT_EQ(text(cancel_download(services_, id)), R"({"status":"cancelled"})");
  // Checked without polling: the file must be gone by the time cancel_download returns.
  EXPECT_FALSE(std::filesystem::exists(get_temp_file_path(models() / "m.gguf")));
  EXPECT_TRUE(status_is(*services_.registry, id, DownloadStatus::cancelled));
  EXPECT_EQ(text(resume_download(services_, id)), R"({"message":"Download is not paused","status":"error"})");
}

// A new registry does not know the old id, so cancel has to rely on what the earlier run noted on
// disk about its temporary files.
TEST_F(DownloadCommandsTest, AfterARestartCancelStillRemovesTheSessionsPartialFile) {
  auto route = serve(server_, "/files/m.gguf", pattern(2'000'000));
  route->piece_delay = 2ms;
  const auto temp = get_temp_file_path(models() / "m.gguf");
  // The application starts again: a new registry and transfer table on the
  // same data folder.
  auto restart = [&] {
    // The copy keeps the sink, the retry policy and the data folder; just the two in-memory tables
    // are replaced.
    DownloadServices next = services_;
    next.registry = std::make_shared<download_manager::DownloadEventRegistry>();
    next.transfer.manager = std::make_shared<download_manager::DownloadManager>();
    return next;
  };
  // Works on services_ by reference, so a call after a restart starts its session in the new
  // registry.
  auto paused_session = [&] {
    const std::string id = sync({http_entry(server_.url("/files/m.gguf"), "m.gguf")});
    EXPECT_TRUE(streaming(id, models() / "m.gguf"));
    EXPECT_EQ(text(pause_download(services_, id)), R"({"status":"paused"})");
    EXPECT_TRUE(services_.transfer.manager->wait_until_idle(id, 10s));
    return id;
  };
  const std::string missing = R"({"message":"Download not found","status":"error"})";

  const std::string first = paused_session();
  ASSERT_TRUE(std::filesystem::exists(temp));
  services_ = restart();
  EXPECT_EQ(text(cancel_download(services_, "x/../" + first)), missing);  // an id, never a path
  ASSERT_TRUE(std::filesystem::exists(temp));
  EXPECT_EQ(text(cancel_download(services_, first)), R"({"status":"cancelled"})");
  EXPECT_FALSE(std::filesystem::exists(temp));
  // The first cancel used up the note, so the same id is now unknown.
  EXPECT_EQ(text(cancel_download(services_, first)), missing);

  // A later session that resumes the partial file owns it: cancelling the
  // earlier one after a restart leaves it alone.
  const std::string earlier = paused_session();
  services_ = restart();
  // Lets the later session run through at full speed; the earlier one needed the delay to be
  // caught midway.
  route->piece_delay = 0ms;
  const std::string later = sync({http_entry(server_.url("/files/m.gguf"), "m.gguf")});
  ASSERT_TRUE(reaches(later, DownloadStatus::completed));
  EXPECT_EQ(text(cancel_download(services_, earlier)), missing);
  EXPECT_EQ(read_file(models() / "m.gguf"), pattern(2'000'000));
  // No note is left behind by either session: the cancelled one, the one taken over and the
  // completed one have all been cleared.
  EXPECT_TRUE(std::filesystem::is_empty(dir_->path() / "backend" / "download_sessions"));
}

// Stops a session of two files while one is finished and the other is partly written, the state in
// which deleting too much would show.
TEST_F(DownloadCommandsTest, StopWithDeleteRemovesTheTemporaryFileAndNeverAFinishedOne) {
  serve(server_, "/files/small.gguf", pattern(1000, 1));
  auto slow = serve(server_, "/files/big.gguf", pattern(2'000'000, 2));
  slow->piece_delay = 2ms;
  const std::string id = sync({http_entry(server_.url("/files/small.gguf"), "small.gguf"),
                               http_entry(server_.url("/files/big.gguf"), "big.gguf")});
  // The final name appears only when a file is finished, so small.gguf is complete before the stop
  // is sent.
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(models() / "small.gguf"); }));
  ASSERT_TRUE(streaming(id, models() / "big.gguf"));

  // The stop names one file, yet the whole session that holds it becomes cancelled.
  EXPECT_EQ(text(stop_download(services_, "big.gguf", true)), R"({"file_deleted":true,"status":"stopped"})");
  EXPECT_TRUE(status_is(*services_.registry, id, DownloadStatus::cancelled));
  // The temporary file is looked for only after the transfer has ended, since a running one could
  // still be writing it.
  ASSERT_TRUE(services_.transfer.manager->wait_until_idle(id, 10s));
  EXPECT_FALSE(std::filesystem::exists(get_temp_file_path(models() / "big.gguf")));
  EXPECT_FALSE(std::filesystem::exists(models() / "big.gguf"));
  EXPECT_EQ(read_file(models() / "small.gguf"), pattern(1000, 1));
  EXPECT_EQ(sink_->statuses().back(), "cancelled");
}

TEST_F(DownloadCommandsTest, RetryRunsTheStoredRequestsAgainUnderTheSameId) {
  // Atomic because the server's handler reads it while the test changes it.
  std::atomic<bool> broken{true};
  const std::string data = pattern(5000);
  // A route set for GET also serves HEAD, so while broken is true the size probe gets the 404 and
  // the first run fails before any transfer.
  server_.on("GET", "/files/e.onnx", [&](const ServerRequest& r) {
    return broken ? Reply::text("missing", 404) : Reply::content(r, data);
  });
  DownloadDescriptor d{DownloadKind::embedding_model, "Embedding", std::nullopt, std::nullopt,
                       DownloadSource::vector_embedding_bootstrap};
  std::vector<download_manager::HttpDownloadRequest> list{{*url::parse(server_.url("/files/e.onnx")), models() / "e.onnx"}};
  const std::string id = services_.registry->find_or_create_matching_http_session(*sink_, d, list).download_id;
  // Called directly and not spawned, so the failure is already stored when the next line reads the
  // status.
  EXPECT_FALSE(execute_http_download_session(services_, id, list));
  ASSERT_TRUE(status_is(*services_.registry, id, DownloadStatus::failed));

  broken = false;
  // Only the id is passed; the URL and output path must come from the request list stored with the
  // session.
  EXPECT_EQ(text(retry_download(services_, id)), R"({"status":"retrying"})");
  ASSERT_TRUE(reaches(id, DownloadStatus::completed));
  EXPECT_EQ(read_file(models() / "e.onnx"), data);
  for (const auto& r : server_.requests()) EXPECT_EQ(r.path, "/files/e.onnx");
}

// Two identical requests in a row must join one session; the counts of GET and HEAD show that the
// second call starts no run of its own.
TEST_F(DownloadCommandsTest, TheSameDescriptorTwiceGivesOneSessionAndOneTransfer) {
  auto route = serve(server_, "/files/m.gguf", pattern(300000));
  // About 74 pieces at 1 ms each keep the first session active while the second call is made.
  route->piece_delay = 1ms;
  const auto entry = http_entry(server_.url("/files/m.gguf"), "m.gguf");
  auto first = sync_downloadable_models(services_, {entry}, false, model_descriptor("org/m"), std::nullopt, nullptr);
  auto second = sync_downloadable_models(services_, {entry}, false, model_descriptor("org/m"), std::nullopt, nullptr);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(json::dump(*first), json::dump(*second));
  EXPECT_EQ(json::dump(*first), R"({"downloadId":")" + (*first)["downloadId"].get<std::string>() + R"(","status":"started"})");
  const std::string id = (*first)["downloadId"].get<std::string>();
  ASSERT_TRUE(reaches(id, DownloadStatus::completed));
  EXPECT_EQ(requests_to(server_, "GET", "/files/m.gguf").size(), 1u);
  EXPECT_EQ(requests_to(server_, "HEAD", "/files/m.gguf").size(), 1u);
}

// A hub URL gets a folder named from its owner and repository, so "q4/model.gguf" lands in
// "QuantOwner--Some-Model-GGUF/q4". Another URL lands directly in the models folder, and the ".."
// of "../x.gguf" is dropped.
TEST_F(DownloadCommandsTest, FilesLandInsideTheModelsFolder) {
  serve(server_, "/QuantOwner/Some-Model-GGUF/resolve/main/q4/model.gguf", pattern(100, 1));
  serve(server_, "/files/x.gguf", pattern(100, 2));
  const std::string id =
      sync({http_entry(hub_url("/QuantOwner/Some-Model-GGUF/resolve/main/q4/model.gguf"), "q4/model.gguf"),
            http_entry(server_.url("/files/x.gguf"), "../x.gguf")});
  ASSERT_TRUE(reaches(id, DownloadStatus::completed));
  EXPECT_EQ(read_file(models() / "QuantOwner--Some-Model-GGUF/q4/model.gguf"), pattern(100, 1));
  EXPECT_EQ(read_file(models() / "x.gguf"), pattern(100, 2));
  // This is where "../x.gguf" would land if it were simply joined to the models folder.
  EXPECT_FALSE(std::filesystem::exists(dir_->path() / "x.gguf"));
}

TEST_F(DownloadCommandsTest, AnArtifactWithoutATokenFailsTheWholeSession) {
  serve(server_, "/files/m.gguf", pattern(100));
  // A client holder is given, but no token.
  class Unused : public ArtifactLinkSource {
    std::expected<std::string, std::string> create_artifact_download_url(std::string_view, std::string_view) override {
      return std::unexpected(std::string("not called"));
    }
  };
  // A link source is supplied so that the token is the only thing lacking; the expected message is
  // therefore about the token.
  auto slot = std::make_shared<Unused>();
  const std::string id =
      sync({http_entry(server_.url("/files/m.gguf"), "m.gguf"),
            objects::ModelDownloadEntry{objects::DashboardArtifact{"a1", "dash.gguf", true, std::nullopt, std::nullopt}}},
           std::nullopt, std::nullopt, slot);
  ASSERT_TRUE(reaches(id, DownloadStatus::failed));
  EXPECT_EQ(services_.registry->get_event(id)->error_message, "Dashboard artifact downloads require a dashboard token");
  // The plain file is listed first and could be fetched, yet not even its size is probed: the
  // entries are resolved before any request goes out.
  EXPECT_TRUE(server_.requests().empty());
}

// A local file gives nothing to download, and the session must still end at 100 percent instead of
// staying running.
TEST_F(DownloadCommandsTest, ASessionWithNothingToFetchCompletes) {
  const std::string id = sync({objects::ModelDownloadEntry{objects::LocalFile{"/models/a.gguf", std::nullopt}}});
  ASSERT_TRUE(reaches(id, DownloadStatus::completed));
  EXPECT_EQ(services_.registry->get_event(id)->progress_pct, 100);
}

TEST_F(DownloadCommandsTest, DirectDownloadReportsEveryValueAndAnswersDone) {
  RecordingSink window;
  // With no requests the folder is still created and a single 100 is reported, so a listener sees
  // an end.
  EXPECT_EQ(text(http_download_command(services_, {}, "x", window)), R"({"status":"done"})");
  EXPECT_TRUE(std::filesystem::is_directory(dir_->path() / "x"));
  ASSERT_EQ(window.events().size(), 1u);
  EXPECT_EQ(window.events()[0].name, "onDownloadProgress");
  EXPECT_EQ(json::dump(window.events()[0].payload), "100");

  serve(server_, "/files/y", pattern(1000));
  RecordingSink second;
  // Parent steps are dropped from both the folder and the file name: "/../x" and "../../y"
  // together give x/y inside the data folder.
  EXPECT_EQ(text(http_download_command(services_, {{*url::parse(server_.url("/files/y")), "../../y"}}, "/../x", second)),
            R"({"status":"done"})");
  EXPECT_EQ(read_file(dir_->path() / "x/y"), pattern(1000));
  EXPECT_EQ(json::dump(second.events().back().payload), "100");
}

// Goes through the failures in the order a download meets them, then the refused folders. The
// steps share one data folder, so later ones build on what earlier ones left in it.
TEST_F(DownloadCommandsTest, DirectDownloadFailures) {
  RecordingSink window;
  EXPECT_EQ(text(http_download_command(services_, {{*url::parse(server_.url("/nothing")), "n"}}, "x", window)),
            R"(rejected {"error":"download_urls_error","message":"Failed to HEAD )" + server_.url("/nothing") +
                R"(: 404 Not Found"})");
  // The size probe failed, so no progress value was sent.
  EXPECT_TRUE(window.events().empty());

  // A file that gives up makes the command fail, not answer "done".
  auto bad = serve(server_, "/files/bad", pattern(100));
  // The status applies to GET only. HEAD still answers with a size, so the failure comes in the
  // transfer and not in the probe.
  bad->status = 503;
  EXPECT_EQ(text(http_download_command(services_, {{*url::parse(server_.url("/files/bad")), "bad"}}, "x", window)),
            R"(rejected {"error":"download_failed","message":"download failed"})");
  // 101 lies outside the percentages and is the last value the window gets, where a good download
  // ends with 100.
  EXPECT_EQ(json::dump(window.events().back().payload), "101");

  serve(server_, "/files/ok", pattern(100));
  RecordingSink closed;
  // The sink now refuses events, so the command ends with the sink's error although the file
  // itself can be fetched.
  closed.fail_emits(true);
  EXPECT_EQ(text(http_download_command(services_, {{*url::parse(server_.url("/files/ok")), "ok"}}, "x", closed)),
            R"(rejected {"error":"window closed"})");
  // The transfer goes on without a reader; let it end before the test does.
  EXPECT_TRUE(services_.transfer.manager->wait_until_idle("ok", 10s));

  // A folder or file behind a link that leads out of the data folder is
  // refused before anything is fetched or written.
  const auto away = test::TempDir::create(OLV_TEST_TMP, "download-away");
  ASSERT_TRUE(away);
  std::filesystem::create_directory_symlink(away->path(), dir_->path() / "away");
  // The folder x already exists here, created by the direct downloads above.
  std::filesystem::create_directory_symlink(away->path(), dir_->path() / "x" / "away");
  // The server has counted the earlier requests too, so the check below compares with this number
  // and not with zero.
  const std::size_t before = server_.requests().size();
  // The link is in turn the folder itself, a parent of the folder, and part of the file name. In
  // the last case the message still names the folder, "x".
  for (const auto& [folder, name] : {std::pair{"away", "ok"}, std::pair{"away/sub", "ok"}, std::pair{"x", "away/ok"}}) {
    RecordingSink sink;
    EXPECT_EQ(text(http_download_command(services_, {{*url::parse(server_.url("/files/ok")), name}}, folder, sink)),
              "rejected \"persistFolder must lie inside the data folder: " + std::string(folder) + "\"")
        << folder << " " << name;
  }
  EXPECT_EQ(server_.requests().size(), before);
  EXPECT_TRUE(std::filesystem::is_empty(away->path()));

  // Replaced last, because every later command on these services would find no data folder.
  services_.app_data_dir = []() -> std::expected<std::filesystem::path, std::string> {
    return std::unexpected(std::string("no home"));
  };
  // This rejection is a bare JSON string, unlike the error objects above.
  EXPECT_EQ(text(http_download_command(services_, {}, "x", window)),
            R"(rejected "Needs a persistent directory for downloading!")");
}

}  // namespace
}  // namespace olv::http_download
