/*
 * Runs whole sessions against a local server and compares the returned outcome, the registry's
 * event with the statuses sent to the sink, and the files on disk. A session is registered first,
 * which queues it; the run then probes every size, transfers the files and settles the final
 * status. On failure the returned error and the registry's error message must be the same text.
 * Pausing and cancelling come from outside through the manager and the registry, and a run must
 * respect them instead of writing its own status over them.
 */
#include "src/http_download/session_runner.h"

#include <gtest/gtest.h>

#include <future>

#include "src/http_download/tests/fixtures.h"

namespace olv::http_download {
namespace {

using namespace testing;
using download_manager::DownloadDescriptor;
using download_manager::DownloadKind;
using download_manager::DownloadSource;
using download_manager::DownloadStatus;
using download_manager::get_temp_file_path;
using download_manager::HttpDownloadRequest;

class SessionRunnerTest : public ServicesTest {
 protected:
  // Registers the session before it is run, because a run under an id the registry does not know
  // sends no events. The list may stay empty here, as the run takes its own list as an argument.
  std::string new_session(std::vector<HttpDownloadRequest> list = {}) {
    DownloadDescriptor d{DownloadKind::embedding_model, "Embedding", std::nullopt, std::nullopt,
                         DownloadSource::vector_embedding_bootstrap};
    return services_.registry->find_or_create_matching_http_session(*sink_, d, std::move(list)).download_id;
  }
  std::vector<std::string> statuses() const { return sink_->statuses(); }
};

TEST_F(SessionRunnerTest, AnEmptySessionGoesRunningThenCompleted) {
  const std::string id = new_session();
  EXPECT_EQ(execute_http_download_session(services_, id, {}), DownloadSessionOutcome::completed);
  std::vector<std::string> seen;
  for (const auto& e : sink_->events()) seen.push_back(e.payload["status"].get<std::string>() + " " +
                                                       e.payload["progressPct"].dump());
  // "running" appears twice because progress is an event of its own: an empty list reaches 100
  // percent at once, and only then is the session completed.
  EXPECT_EQ(seen, (std::vector<std::string>{"queued 0", "running 0", "running 100", "completed 100"}));
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(SessionRunnerTest, ProbeFailureOnTheSecondOfThreeFilesFailsTheSessionBeforeAnyTransfer) {
  // "/b" gets no route, so its HEAD is answered with 404, while the files before and after it
  // would succeed.
  serve(server_, "/a", pattern(100));
  serve(server_, "/c", pattern(100));
  const std::string id = new_session();
  auto outcome = execute_http_download_session(
      services_, id, {request("/a", "a.bin"), request("/b", "b.bin"), request("/c", "c.bin")});
  const std::string message = "Failed to HEAD " + server_.url("/b") + ": 404 Not Found";
  EXPECT_EQ(outcome.error(), message);
  auto event = *services_.registry->get_event(id);
  EXPECT_EQ(event.status, DownloadStatus::failed);
  EXPECT_EQ(event.error_message, message);
  for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
    EXPECT_FALSE(std::filesystem::exists(path(name)));
    EXPECT_FALSE(std::filesystem::exists(get_temp_file_path(path(name))));
  }
  // Although "/a" was probed successfully, no GET may have gone out: sizes for the whole list are
  // settled before the first transfer starts.
  for (const auto& r : server_.requests()) EXPECT_EQ(r.method, "HEAD");
}

TEST_F(SessionRunnerTest, PresignedLinksAreProbedWithARangedGetAndNeverWithHead) {
  const std::string data = pattern(512);
  server_.on("GET", "/obj", [&](const ServerRequest& r) { return Reply::content(r, data); });
  // A HEAD sent by mistake would get 403 here, as a real presigned link is signed for one method.
  server_.on("HEAD", "/obj", [](const ServerRequest&) { return Reply::text("signed for GET only", 403); });
  const std::string id = new_session();
  HttpDownloadRequest presigned{*url::parse(server_.url("/obj?X-Amz-Signature=abc")), path("obj.bin")};
  EXPECT_EQ(execute_http_download_session(services_, id, {presigned}), DownloadSessionOutcome::completed);
  EXPECT_EQ(read_file(path("obj.bin")), data);
  auto gets = requests_to(server_, "GET", "/obj");
  // The first GET is the size probe for a single byte. The second is the transfer itself, which
  // has no Range because no temporary file exists yet.
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_EQ(gets[0].headers.get("Range"), "bytes=0-0");
  EXPECT_FALSE(gets[1].headers.contains("Range"));
  EXPECT_TRUE(requests_to(server_, "HEAD", "/obj").empty());
}

TEST_F(SessionRunnerTest, AFileThatGivesUpFailsTheSessionAndStopsTheOthers) {
  auto good = serve(server_, "/good", pattern(2'000'000));
  // Slows the good file down so that it is still streaming when the bad one has used up its
  // attempts.
  good->piece_delay = 2ms;
  auto bad = serve(server_, "/bad", pattern(100));
  // The status applies to GET only, so the size probe passes and the failure happens during the
  // transfer.
  bad->status = 500;
  const std::string id = new_session();
  auto outcome = execute_http_download_session(services_, id, {request("/good", "good.bin"), request("/bad", "bad.bin")});
  EXPECT_EQ(outcome.error(), "download failed");
  EXPECT_EQ(services_.registry->get_event(id)->error_message, "download failed");
  // The other file stops and keeps its partial bytes for a retry.
  EXPECT_TRUE(services_.transfer.manager->wait_until_idle(id, 10s));
  // The run can return before the good file's transfer has wound down, so the disk is looked at
  // only after the manager is idle.
  EXPECT_FALSE(std::filesystem::exists(path("good.bin")));
  EXPECT_TRUE(std::filesystem::exists(get_temp_file_path(path("good.bin"))));
  EXPECT_EQ(statuses().back(), "failed");
}

TEST_F(SessionRunnerTest, AModelFileSentGzippedIsRefusedAtOnceAndNotSaved) {
  const std::string data = pattern(200000);
  const std::string compressed = Reply::gzipped(data, "application/octet-stream").body;
  // This route answers HEAD as well, hence the check on the method. HEAD gives a plain length and
  // lets the probe pass, so the encoding is first met in the transfer.
  server_.on("GET", "/m.gguf", [&](const ServerRequest& r) {
    if (r.method == "HEAD") return Reply::content(r, compressed);
    return Reply::gzipped(data, "application/octet-stream");
  });
  // An earlier part makes the transfer a resume, which shows that a refused reply neither appends
  // to the part nor cuts it.
  write_file(get_temp_file_path(path("m.gguf")), data.substr(0, 1000));
  const std::string id = new_session();
  auto outcome = execute_http_download_session(services_, id, {request("/m.gguf", "m.gguf")});
  const std::string message = "download failed: " + server_.url("/m.gguf") +
                              ": the body was sent with Content-Encoding gzip although only identity was accepted";
  EXPECT_EQ(outcome.error(), message);
  EXPECT_EQ(services_.registry->get_event(id)->error_message, message);
  EXPECT_FALSE(std::filesystem::exists(path("m.gguf")));
  // Neither the compressed bytes nor a truncation: the earlier part stays as it was.
  EXPECT_EQ(read_file(get_temp_file_path(path("m.gguf"))), data.substr(0, 1000));
  auto gets = requests_to(server_, "GET", "/m.gguf");
  ASSERT_EQ(gets.size(), 1u);  // asking again would get the same answer
  EXPECT_EQ(gets[0].headers.get("Accept-Encoding"), "identity");
}

TEST_F(SessionRunnerTest, APauseWhileStreamingEndsThePausedNotCompleted) {
  auto route = serve(server_, "/m.gguf", pattern(1'000'000));
  route->piece_delay = 2ms;
  const std::string id = new_session();
  // Runs on a second thread, since the call blocks until the session ends and the pause has to
  // arrive in the middle of it.
  auto run = std::async(std::launch::async, [&] {
    return execute_http_download_session(services_, id, {request("/m.gguf", "m.gguf")});
  });
  ASSERT_TRUE(eventually([&] {
    std::error_code ec;
    // For a missing file this overload returns the largest possible value, which would pass the
    // comparison, so the error code must be checked as well.
    return std::filesystem::file_size(get_temp_file_path(path("m.gguf")), ec) > 10000 && !ec;
  }));
  // The transfer is stopped without giving up its partial file, and the registry is marked paused
  // right after it.
  ASSERT_TRUE(services_.transfer.manager->stop_download_by_id(id, false));
  services_.registry->set_paused(*sink_, id);
  EXPECT_EQ(run.get(), DownloadSessionOutcome::paused);
  EXPECT_TRUE(services_.transfer.manager->wait_until_idle(id, 10s));
  EXPECT_EQ(statuses().back(), "paused");
  const auto seen = statuses();
  // A stopped transfer also ends its progress values with 100, so the run must not take that 100
  // alone for completion.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "completed"), 0);
  EXPECT_TRUE(status_is(*services_.registry, id, DownloadStatus::paused));
  EXPECT_GT(std::filesystem::file_size(get_temp_file_path(path("m.gguf"))), 0u);
}

TEST_F(SessionRunnerTest, ACancelledSessionIsNotRevivedByALateRun) {
  serve(server_, "/a", pattern(100));
  const std::string id = new_session();
  services_.registry->set_cancelled(*sink_, id);
  EXPECT_EQ(execute_http_download_session(services_, id, {request("/a", "a.bin")}), DownloadSessionOutcome::cancelled);
  EXPECT_TRUE(status_is(*services_.registry, id, DownloadStatus::cancelled));
  // Not even a size probe may be sent: the cancelled status is noticed before any network work.
  EXPECT_TRUE(server_.requests().empty());
}

// A missing registry entry is no error: the files are fetched and the outcome is "completed", but
// there is no session to report on, so the sink stays empty.
TEST_F(SessionRunnerTest, AnUnknownSessionIsFetchedWithoutEvents) {
  serve(server_, "/a", pattern(100));
  EXPECT_EQ(execute_http_download_session(services_, "download_unknown", {request("/a", "a.bin")}),
            DownloadSessionOutcome::completed);
  EXPECT_EQ(read_file(path("a.bin")), pattern(100));
  EXPECT_TRUE(sink_->events().empty());
}

}  // namespace
}  // namespace olv::http_download
