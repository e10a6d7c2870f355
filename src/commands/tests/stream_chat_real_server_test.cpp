// A chat answer end to end: olv-ipc drives the command table with the tiny
// test model on the real llama-server (select with autoload, stream on a
// channel, an answer over an ingested document, unload), and no server
// process outlives the unload.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "olv-model-server/tests/toolchain_support.h"
#include "platform/json/parse.h"
#include "platform/json/write.h"
#include "tools/testing/llama_server.h"
#include "tools/testing/process.h"
#include "src/vector_db/tests/embedding_fixture.h"
#include "tools/testing/temp_dir.h"

namespace olv::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Processes whose command line mentions `needle`.
std::vector<int> processes_mentioning(const std::string& needle) {
  std::vector<int> out;
  for (const auto& p : test::running_processes()) {
    if (p.command_line.find(needle) != std::string::npos) out.push_back(p.pid);
  }
  return out;
}

// The lines olv-ipc has written whole so far: a long line may be on its way
// in pieces, and the piece read so far is not yet a line.
std::vector<std::string> read_lines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    if (in.eof()) break;
    out.push_back(line);
  }
  return out;
}

std::size_t answers(const std::vector<std::string>& lines) {
  std::size_t n = 0;
  for (const auto& l : lines) n += l.starts_with("ok ") || l.starts_with("err ");
  return n;
}

TEST(StreamChatRealServer, OlvIpcSelectsStreamsAndUnloadsTheTinyModel) {
  model_server::testing::ToolchainHome home("stream-chat-real");
  auto model = test::install_launcher_with_tiny_model(home.path() / "tiny-chat.gguf");
  ASSERT_TRUE(model) << model.error();

  // The embedding model's files are in place, so ingestion fetches nothing.
  auto embedding = vector_db::test::install_embedding_model(home.path() / "data" / "cache" / "vector_db");
  ASSERT_TRUE(embedding) << embedding.error();
  const fs::path document = home.path() / "fruit.csv";
  std::ofstream(document) << "fruit,colour\napple,red\npear,green\n";

  const fs::path input = home.path() / "input.fifo";
  const fs::path output = home.path() / "out.txt";
  ASSERT_EQ(::mkfifo(input.c_str(), 0600), 0);
  const std::string ipc = (fs::path(OLV_BINARY_DIR) / "bin/olv-ipc").string();
  auto process = test::Process::start(
      {.argv = {"bash", "-c",
                "exec \"$0\" --data-dir \"$1\" run < \"$2\" > \"$3\" 2> \"$3.err\"", ipc,
                (home.path() / "data").string(), input.string(), output.string()},
       .env = {{"LLAMA_ARG_THREADS", "2"}}});
  ASSERT_TRUE(process.has_value()) << process.error();
  const int fd = ::open(input.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  auto send = [&](const std::string& name, const json::Value& args) {
    const std::string line = name + " " + json::dump(args) + "\n";
    ASSERT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  };
  // Until `count` answers have come, and with `channel` the answer's last
  // token event too: a command's events are written after its answer.
  auto wait_answers = [&](std::size_t count, const std::string& channel = "") {
    const std::string done = "event onMessageToken:" + channel + " {\"role\":\"done\"";
    auto complete = [&](const std::vector<std::string>& lines) {
      if (answers(lines) < count) return false;
      return channel.empty() ||
             std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(done); });
    };
    for (int i = 0; i < 1200 && !complete(read_lines(output)); ++i) std::this_thread::sleep_for(100ms);
    return read_lines(output);
  };

  send("set_model_command", {{"modelId", "tiny"},
                             {"modelRef", {{"localFile", {{"path", model->string()}}}}},
                             {"autoload", true}});
  auto lines = wait_answers(1);
  ASSERT_EQ(answers(lines), 1u);
  ASSERT_EQ(lines[0], R"(ok {"status":"done"})");
  EXPECT_FALSE(processes_mentioning(model->string()).empty());

  send("stream_chat_command",
       {{"modelId", "tiny"},
        {"thread", {{"id", "e2e"}, {"messages", json::Value::array()}}},
        {"prompt", "Say hello."},
        {"extraOptions", {{"temperature", 0}, {"max_tokens", 12}, {"seed", 1}}},
        {"streamEventChannel", "c1"}});
  lines = wait_answers(2, "c1");
  ASSERT_EQ(answers(lines), 2u);
  std::vector<std::string> tokens;
  for (const auto& line : lines) {
    if (line.starts_with("event onMessageToken:c1 ")) tokens.push_back(line.substr(24));
  }
  std::ostringstream all;
  for (const auto& l : lines) all << l << "\n";
  EXPECT_EQ(std::count(lines.begin(), lines.end(), R"(ok {"status":"done"})"), 2) << all.str();
  ASSERT_GE(tokens.size(), 2u) << all.str();
  EXPECT_EQ(tokens.back(), R"({"role":"done"})");
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    auto payload = json::parse(tokens[i]);
    ASSERT_TRUE(payload.has_value()) << tokens[i];
    EXPECT_EQ((*payload)["role"], "assistant") << tokens[i];
    EXPECT_TRUE((*payload)["content"].contains("type")) << tokens[i];
  }

  // An answer over a tagged, ingested document ends with its sources.
  send("ingest_document", {{"docPath", document.string()}, {"maxChunkSize", 200}, {"mode", "text_only"}});
  lines = wait_answers(3);
  ASSERT_EQ(answers(lines), 3u);
  std::ostringstream ingest_log;
  for (const auto& l : lines) ingest_log << l << "\n";
  ASSERT_NE(std::find(lines.begin(), lines.end(), "ok null"), lines.end()) << ingest_log.str();

  // An answer over the tagged, ingested `file`: the last token event on the
  // channel, and every line so far for the failure message.
  auto answer_over = [&](const std::string& file, const std::string& prompt, int window, const std::string& channel,
                         std::size_t answered) {
    send("stream_chat_command",
         {{"modelId", "tiny"},
          {"thread", {{"id", "e2e-" + channel}, {"messages", json::Value::array()}, {"files", {file}}}},
          {"prompt", prompt},
          {"withDocuments", {{"maxChunks", 5}, {"taggedFiles", {file}}}},
          {"extraOptions", {{"temperature", 0}, {"max_tokens", 8}, {"seed", 1}, {"tokenWindow", window}}},
          {"streamEventChannel", channel}});
    lines = wait_answers(answered, channel);
    std::string last_token;
    std::ostringstream log;
    for (const auto& line : lines) {
      if (line.starts_with("event onMessageToken:" + channel + " "))
        last_token = line.substr(std::string("event onMessageToken: ").size() + channel.size());
      log << line << "\n";
    }
    EXPECT_EQ(answers(lines), answered);
    return std::pair{json::parse(last_token), log.str()};
  };

  auto [done, docs_log] = answer_over("fruit.csv", "Which fruit is red?", 16384, "c2", 4);
  ASSERT_TRUE(done.has_value()) << docs_log;
  EXPECT_EQ((*done)["role"], "done");
  ASSERT_TRUE((*done).contains("sources")) << docs_log;
  EXPECT_EQ((*done)["sources"][0]["file"], "fruit.csv");
  EXPECT_NE((*done)["sources"][0]["content"].get<std::string>().find("apple,red"), std::string::npos);

  // A window four times the model's training context, filled with chunks:
  // the server must give the request the whole window it was launched with,
  // or the packed prompt overflows the slot.
  {
    std::ofstream rows(home.path() / "rows.csv");
    rows << "item,colour\n";
    for (int i = 0; i < 1500; ++i) rows << "item " << i << ",colour " << i * 7 << "\n";
  }
  send("ingest_document", {{"docPath", (home.path() / "rows.csv").string()}, {"maxChunkSize", 200}, {"mode", "text_only"}});
  lines = wait_answers(5);
  ASSERT_EQ(answers(lines), 5u);
  auto [wide, wide_log] = answer_over("rows.csv", "Which colour has item 7?", 8192, "c3", 6);
  ASSERT_TRUE(wide.has_value()) << wide_log;
  EXPECT_EQ((*wide)["role"], "done") << wide_log;
  ASSERT_TRUE((*wide).contains("sources")) << wide_log;
  std::size_t packed = 0;
  for (const auto& source : (*wide)["sources"]) packed += source["content"].get<std::string>().size();
  EXPECT_GT(packed, 2048u * 2) << "the chunks must need more than the training context";

  send("unload_model_command", {{"modelId", "tiny"}});
  lines = wait_answers(7);
  ASSERT_EQ(answers(lines), 7u);
  std::string last_answer;
  for (const auto& line : lines) {
    if (line.starts_with("ok ") || line.starts_with("err ")) last_answer = line;
  }
  EXPECT_EQ(last_answer, R"(ok {"status":"done"})");
  // The answer comes once the server has gone.
  EXPECT_EQ(processes_mentioning(model->string()), std::vector<int>{});

  ::close(fd);
  EXPECT_EQ(process->wait_for(10s), 0);
}

}  // namespace
}  // namespace olv::commands
