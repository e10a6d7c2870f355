#pragma once

// A `run --concurrent` session of olv-ipc with the tiny model selected as
// "tiny" on the real llama-server (through the launcher, on a toolchain
// folder of its own), its model status events on, and what the tests read of
// its answers and of the model's server processes.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "olv-model-server/tests/toolchain_support.h"
#include "tools/olv-ipc/tests/session.h"
#include "tools/testing/llama_server.h"

namespace olv::test {

inline std::string ok_done(int line) { return "ok " + std::to_string(line) + R"( {"status":"done"})"; }

// The answer line of input line `number`, or "" while there is none.
inline std::string answer_of(const Lines& lines, int number) {
  const int at = answer_at(lines, number);
  return at < 0 ? std::string() : lines[at];
}

// The statuses the model's server announced after line `from`.
inline std::vector<std::string> statuses_after(const Lines& lines, int from) {
  std::vector<std::string> out;
  for (std::size_t i = from + 1; i < lines.size(); ++i) {
    if (auto p = payload_after(lines[i], "event onModelStatus ")) out.push_back((*p)["status"].get<std::string>());
  }
  return out;
}

// The assistant items of the answer streamed on `channel`.
inline int assistant_items(const Lines& lines, const std::string& channel) {
  const std::string prefix = "event onMessageToken:" + channel + " ";
  int items = 0;
  for (const auto& line : lines) {
    if (auto p = payload_after(line, prefix)) items += p->value("role", "") == "assistant";
  }
  return items;
}

inline json::Value chat_args(const std::string& thread, const std::string& prompt, json::Value options) {
  return {{"modelId", "tiny"},
          {"thread", {{"id", thread}, {"messages", json::Value::array()}}},
          {"prompt", prompt},
          {"extraOptions", std::move(options)},
          {"streamEventChannel", thread}};
}

class TinyModelSession : public ::testing::Test {
 protected:
  // Starts the session with the status events on and selects the model,
  // loading it only with `autoload`.
  void start(bool autoload) {
    home_.emplace("olv-ipc-tiny");
    auto model = install_launcher_with_tiny_model(home_->path() / "tiny-chat.gguf");
    ASSERT_TRUE(model) << model.error();
    model_ = *model;
    session_.emplace(home_->path(), std::map<std::string, std::string>{{"LLAMA_ARG_THREADS", "2"}});
    ASSERT_TRUE(session_->started());
    const int init = session_->send("init_model_status", json::Value::object());
    const int select = session_->send("set_model_command", select_args(autoload));
    auto lines = wait_for_answers({init, select});
    ASSERT_EQ(answer_of(lines, select), ok_done(select)) << session_->log();
  }

  json::Value select_args(bool autoload) const {
    return {{"modelId", "tiny"}, {"modelRef", {{"localFile", {{"path", model_.string()}}}}}, {"autoload", autoload}};
  }

  Lines wait_for_answers(std::vector<int> numbers, std::chrono::seconds limit = std::chrono::seconds(120)) {
    return session_->wait(
        [&](const Lines& l) {
          return std::all_of(numbers.begin(), numbers.end(), [&](int n) { return answer_at(l, n) >= 0; });
        },
        limit);
  }

  // The model's server processes (the launcher's watcher beside each
  // server included), as "pid: command line".
  Lines servers() const { return processes_naming(model_); }
  // The servers alone.
  Lines running_servers() const {
    Lines out;
    for (auto& line : servers()) {
      if (line.find("/llama-server-upstream ") != std::string::npos) out.push_back(line);
    }
    return out;
  }

  // Waits for a server process that is not among `known`: a load (or a
  // reload) has started it and is waiting for it to be ready.
  bool new_server_starts(const Lines& known) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < until) {
      for (const auto& line : servers()) {
        if (std::find(known.begin(), known.end(), line) == known.end()) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  std::optional<model_server::testing::ToolchainHome> home_;
  std::filesystem::path model_;
  std::optional<Session> session_;
};

}  // namespace olv::test
