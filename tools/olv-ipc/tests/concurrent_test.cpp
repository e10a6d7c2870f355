// One `run --concurrent` session of the olv-ipc program, as a script drives
// it: a long answer of the tiny model on the real llama-server stopped by a
// stop_generation sent while it streams, and an ingestion that waits for the
// embedding model's download, held by its hub, until that download is
// cancelled.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>

#include "olv-model-server/tests/toolchain_support.h"
#include "platform/http/testing/server.h"
#include "tools/olv-ipc/tests/session.h"
#include "tools/testing/llama_server.h"

namespace olv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::Lines;
using test::Session;
using test::answer_at;
using test::payload_after;
using test::processes_naming;
using test::seconds_since;

// The embedding model's download session as its events show it, once seen
// with `status` (any status when empty).
std::optional<std::string> embedding_session(const Lines& lines, std::string_view status = {}) {
  for (const auto& line : lines) {
    auto p = payload_after(line, "event download_state_changed ");
    if (!p || (*p)["kind"] != "embeddingModel") continue;
    if (status.empty() || (*p)["status"] == status) return (*p)["downloadId"].get<std::string>();
  }
  return std::nullopt;
}

TEST(OlvIpcConcurrent, StopReachesARunningStreamAndCancelReachesAWaitingIngestion) {
  model_server::testing::ToolchainHome home("olv-ipc-concurrent");
  auto model = test::install_launcher_with_tiny_model(home.path() / "tiny-chat.gguf");
  ASSERT_TRUE(model) << model.error();
  const fs::path document = home.path() / "fruit.csv";
  std::ofstream(document) << "fruit,colour\napple,red\npear,green\n";
  // The hub tells the files' sizes and then holds their bodies.
  http::testing::TestServer hub;
  std::atomic<bool> hold = true;
  hub.on_any([&](const http::testing::ServerRequest& r) {
    if (r.method == "HEAD") return http::testing::Reply::content(r, std::string(1000, 'x'));
    http::testing::Reply reply;
    reply.content_length = 1000;
    reply.stream = [&](http::testing::StreamWriter& w) {
      while (hold && w.sleep(5ms)) {
      }
    };
    return reply;
  });

  Session session(home.path(), {{"LLAMA_ARG_THREADS", "2"}, {"OLV_HUB_URL", hub.base_url()}});
  ASSERT_TRUE(session.started());

  const int select = session.send("set_model_command", {{"modelId", "tiny"},
                                                         {"modelRef", {{"localFile", {{"path", model->string()}}}}},
                                                         {"autoload", true}});
  auto lines = session.wait([&](const Lines& l) { return answer_at(l, select) >= 0; });
  ASSERT_GE(answer_at(lines, select), 0) << session.log();
  ASSERT_EQ(lines[answer_at(lines, select)], "ok 1 {\"status\":\"done\"}") << session.log();

  // The ingestion starts the embedding model's download and waits on it.
  const int ingest = session.send("ingest_document",
                                  {{"docPath", document.string()}, {"maxChunkSize", 200}, {"mode", "text_only"}});
  lines = session.wait([](const Lines& l) { return embedding_session(l).has_value(); });
  const auto download = embedding_session(lines);
  ASSERT_TRUE(download) << session.log();

  // Meanwhile a long answer streams and is stopped 100 ms after its first token.
  constexpr int kMaxTokens = 4000;
  const std::string token_prefix = "event onMessageToken:c1 ";
  const int stream = session.send(
      "stream_chat_command",
      {{"modelId", "tiny"},
       {"thread", {{"id", "long"}, {"messages", json::Value::array()}}},
       {"prompt", "Tell a long story."},
       {"extraOptions", {{"temperature", 0}, {"max_tokens", kMaxTokens}, {"ignore_eos", true}, {"seed", 1}}},
       {"streamEventChannel", "c1"}});
  lines = session.wait([&](const Lines& l) {
    return std::any_of(l.begin(), l.end(), [&](const std::string& line) { return line.starts_with(token_prefix); });
  });
  std::this_thread::sleep_for(100ms);
  const auto stopped_at = Clock::now();
  const int stop = session.send("stop_generation", {{"modelId", "tiny"}});
  lines = session.wait([&](const Lines& l) { return answer_at(l, stream) >= 0 && answer_at(l, stop) >= 0; });
  const double stop_seconds = seconds_since(stopped_at);
  const int stream_answer = answer_at(lines, stream);
  ASSERT_GE(stream_answer, 0) << session.log();
  ASSERT_GE(answer_at(lines, stop), 0) << session.log();
  EXPECT_EQ(lines[answer_at(lines, stop)], "ok " + std::to_string(stop) + " {\"status\":\"done\"}");
  EXPECT_EQ(lines[stream_answer], "ok " + std::to_string(stream) + " {\"status\":\"done\"}") << session.log();
  // The answer ended early: far fewer tokens than were asked for.
  int content_tokens = 0;
  std::string last_token;
  for (int i = 0; i < stream_answer; ++i) {
    if (!lines[i].starts_with(token_prefix)) continue;
    last_token = lines[i].substr(token_prefix.size());
    auto p = json::parse(last_token);
    ASSERT_TRUE(p.has_value()) << lines[i];
    content_tokens += (*p)["role"] == "assistant";
  }
  EXPECT_GT(content_tokens, 0) << session.log();
  EXPECT_LT(content_tokens, kMaxTokens / 2) << session.log();
  EXPECT_EQ(last_token, R"({"role":"done"})") << session.log();

  // The ingestion still waits on its running download, and gets the cancel.
  lines = session.wait([&](const Lines& l) { return embedding_session(l, "running").has_value(); });
  ASSERT_TRUE(embedding_session(lines, "running")) << session.log();
  EXPECT_LT(answer_at(lines, ingest), 0) << session.log();
  const auto cancelled_at = Clock::now();
  const int cancel = session.send("cancel_download", {{"downloadId", *download}});
  lines = session.wait([&](const Lines& l) { return answer_at(l, ingest) >= 0 && answer_at(l, cancel) >= 0; });
  const double cancel_seconds = seconds_since(cancelled_at);
  const int ingest_answer = answer_at(lines, ingest);
  ASSERT_GE(ingest_answer, 0) << session.log();
  ASSERT_GE(answer_at(lines, cancel), 0) << session.log();
  EXPECT_EQ(lines[answer_at(lines, cancel)], "ok " + std::to_string(cancel) + " {\"status\":\"cancelled\"}");
  EXPECT_EQ(lines[ingest_answer],
            "err " + std::to_string(ingest) +
                R"( {"status":"cancelled","reason":"download_interrupted","message":"text embedding asset download cancelled"})")
      << session.log();
  // Its "failed" events came before its answer.
  bool failed_stage = false, failed_event = false;
  for (int i = 0; i < ingest_answer; ++i) {
    if (auto p = payload_after(lines[i], "event document_ingestion_stage ")) {
      failed_stage = failed_stage || (*p)["stage"] == "failed";
    }
    if (auto p = payload_after(lines[i], "event document_ingestion_failed ")) {
      failed_event = (*p)["message"] == "text embedding asset download cancelled";
    }
  }
  EXPECT_TRUE(failed_stage) << session.log();
  EXPECT_TRUE(failed_event) << session.log();

  // End of input ends the session once nothing runs; the stream's events
  // stopped with its answer.
  hold = false;
  EXPECT_EQ(session.finish(), 0) << session.log();
  lines = session.lines();
  for (std::size_t i = stream_answer + 1; i < lines.size(); ++i) EXPECT_FALSE(lines[i].starts_with(token_prefix)) << i;
  // Nothing it started outlives it.
  Lines left = processes_naming(home.path());
  for (const auto until = Clock::now() + 30s; !left.empty() && Clock::now() < until; left = processes_naming(home.path()))
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(left, Lines{});
  std::cout << "stop_generation to the stream's answer: " << stop_seconds << " s after " << content_tokens
            << " tokens; cancel_download to the ingestion's answer: " << cancel_seconds << " s\n";
}

}  // namespace
}  // namespace olv
