// One `run --concurrent` session of the olv-ipc program, as a script drives
// it: a long answer of the tiny model on the real llama-server stopped by a
// stop_generation sent while it streams, and an ingestion that waits for the
// embedding model's download, held by its hub, until that download is
// cancelled.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <thread>

#include "olv-model-server/tests/toolchain_support.h"
#include "platform/json/parse.h"
#include "platform/json/write.h"
#include "platform/http/testing/server.h"
#include "tools/testing/llama_server.h"
#include "tools/testing/process.h"

namespace olv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Lines = std::vector<std::string>;

// One session: lines go in through a FIFO, the output is read back from a file.
class Session {
 public:
  Session(const fs::path& dir, std::map<std::string, std::string> env) : output_(dir / "out.txt") {
    const fs::path input = dir / "input.fifo";
    if (::mkfifo(input.c_str(), 0600) != 0) return;
    auto process = test::Process::start(
        {.argv = {"bash", "-c", "exec \"$0\" --data-dir \"$1\" run --concurrent < \"$2\" > \"$3\" 2> \"$3.err\"",
                  std::string(OLV_BINARY_DIR) + "/bin/olv-ipc", (dir / "data").string(), input.string(),
                  output_.string()},
         .env = std::move(env)});
    if (!process) return;
    process_.emplace(std::move(*process));
    fd_ = ::open(input.c_str(), O_WRONLY);
  }
  ~Session() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool started() const { return process_ && fd_ >= 0; }

  // Sends one line and returns its number.
  int send(const std::string& name, const json::Value& args) {
    const std::string line = name + " " + json::dump(args) + "\n";
    EXPECT_EQ(::write(fd_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    return ++sent_;
  }

  Lines lines() const {
    std::ifstream in(output_);
    Lines out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  // The output once `done` holds of it, or as it is after `limit`.
  Lines wait(const std::function<bool(const Lines&)>& done, std::chrono::seconds limit = 120s) const {
    const auto end = Clock::now() + limit;
    auto current = lines();
    while (!done(current) && Clock::now() < end) {
      std::this_thread::sleep_for(20ms);
      current = lines();
    }
    return current;
  }

  int finish() {
    ::close(fd_);
    fd_ = -1;
    return process_->wait_for(60s).value_or(-1);
  }

  std::string log() const {
    std::ostringstream all;
    for (const auto& l : lines()) all << l.substr(0, 300) << "\n";
    std::ifstream err(output_.string() + ".err");
    Lines tail;
    for (std::string line; std::getline(err, line);) tail.push_back(line);
    all << "--- standard error, last lines\n";
    for (std::size_t i = tail.size() > 20 ? tail.size() - 20 : 0; i < tail.size(); ++i) all << tail[i] << "\n";
    return all.str();
  }

 private:
  fs::path output_;
  std::optional<test::Process> process_;
  int fd_ = -1;
  int sent_ = 0;
};

// The index of the answer line of input line `number`, or -1.
int answer_at(const Lines& lines, int number) {
  const std::string ok = "ok " + std::to_string(number) + " ", err = "err " + std::to_string(number) + " ";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].starts_with(ok) || lines[i].starts_with(err)) return static_cast<int>(i);
  }
  return -1;
}

std::optional<json::Value> payload_after(const std::string& line, std::string_view prefix) {
  if (!line.starts_with(prefix)) return std::nullopt;
  auto value = json::parse(std::string_view(line).substr(prefix.size()));
  if (!value) return std::nullopt;
  return *value;
}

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

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The processes whose command line names `folder`: the session's own, its
// document workers and the model's server.
Lines processes_naming(const fs::path& folder) {
  Lines found;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string pid = it->path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(it->path() / "cmdline", std::ios::binary);
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.find(folder.string()) != std::string::npos) found.push_back(pid + ": " + cmdline);
  }
  return found;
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
