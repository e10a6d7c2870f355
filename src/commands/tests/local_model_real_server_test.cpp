// The local model's server as the commands see it, with the tiny test model on
// the real llama-server behind our launcher: selecting a model and answering
// start the server once; a server killed while idle or while answering is
// noticed (the cut answer fails as a failed stream, the next answer starts
// the server again and the status events say so); two answers asked at once
// on one model both get the whole window.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <condition_variable>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>

#include "olv-model-server/tests/toolchain_support.h"
#include "platform/json/parse.h"
#include "platform/json/write.h"
#include "src/app/headless.h"
#include "tools/testing/llama_server.h"
#include "tools/testing/process.h"

namespace olv::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The core on a fresh data folder, with every event it emits kept in order.
class Core {
 public:
  explicit Core(const fs::path& data) {
    auto core = app::HeadlessCore::start(data);
    if (!core) {
      error_ = core.error();
      return;
    }
    core_ = std::move(*core);
    core_->host().listen([this](const state::Event& event) {
      std::lock_guard lock(mutex_);
      events_.push_back(event.name + " " + json::dump(event.payload));
      changed_.notify_all();
    });
  }
  ~Core() {
    if (core_) core_->host().listen({});
  }

  const std::string& error() const { return error_; }
  explicit operator bool() const { return core_ != nullptr; }

  app::CallOutcome call(const std::string& name, json::Value args) { return core_->call(name, std::move(args)); }

  // Starts a call and returns at once; wait_answer gives its outcome.
  std::shared_ptr<std::optional<app::CallOutcome>> send(const std::string& name, json::Value args) {
    auto slot = std::make_shared<std::optional<app::CallOutcome>>();
    core_->send(name, std::move(args), [this, slot](bool ok, json::Ordered value) {
      std::lock_guard lock(mutex_);
      *slot = app::CallOutcome{ok, std::move(value), {}};
      changed_.notify_all();
    });
    return slot;
  }
  app::CallOutcome wait_answer(const std::shared_ptr<std::optional<app::CallOutcome>>& slot) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 180s, [&] { return slot->has_value(); });
    return slot->value_or(app::CallOutcome{false, "no answer in time", {}});
  }

  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Waits until `count` events starting with `prefix` came after event
  // `from`, or the call `unless` names has been answered.
  bool wait_events(std::size_t from, std::string_view prefix, std::size_t count,
                   const std::shared_ptr<std::optional<app::CallOutcome>>& unless = nullptr) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 180s, [&] {
      return count_locked(from, prefix) >= count || (unless && unless->has_value());
    }) && count_locked(from, prefix) >= count;
  }
  std::size_t matching(std::size_t from, std::string_view prefix) const {
    std::lock_guard lock(mutex_);
    return count_locked(from, prefix);
  }

  // The model's statuses announced after event `from`, in order.
  std::vector<std::string> statuses(std::size_t from) const {
    std::vector<std::string> out;
    const std::string prefix = "onModelStatus ";
    const auto seen = events();
    for (std::size_t i = from; i < seen.size(); ++i) {
      if (!seen[i].starts_with(prefix)) continue;
      auto payload = json::parse(std::string_view(seen[i]).substr(prefix.size()));
      if (payload && (*payload)["modelId"] == "tiny") out.push_back((*payload)["status"].get<std::string>());
    }
    return out;
  }

 private:
  std::size_t count_locked(std::size_t from, std::string_view prefix) const {
    std::size_t n = 0;
    for (std::size_t i = from; i < events_.size(); ++i) n += events_[i].starts_with(prefix);
    return n;
  }

  std::string error_;
  std::unique_ptr<app::HeadlessCore> core_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

// The pid and state letter of a process, from /proc/<pid>/stat.
std::optional<std::pair<pid_t, char>> parent_and_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(stat.substr(close + 1));
  char state = 0;
  pid_t parent = 0;
  rest >> state >> parent;
  return std::pair{parent, state};
}

// The live llama-server this process started for `model` (the launcher
// becomes the server; its lifeline watcher is the server's child).
std::optional<pid_t> server_pid(const fs::path& model) {
  for (const auto& p : test::running_processes()) {
    if (p.command_line.find(model.string()) == std::string::npos) continue;
    const pid_t pid = p.pid;
    auto info = parent_and_state(pid);
    if (info && info->first == ::getpid() && info->second != 'Z') return pid;
  }
  return std::nullopt;
}

// SIGKILL, then waits until the whole process has ended (all its threads,
// so its sockets are closed), leaving it for the core to reap.
bool kill_hard(pid_t pid) {
  if (::kill(pid, SIGKILL) != 0) return false;
  for (const auto until = Clock::now() + 30s; Clock::now() < until; std::this_thread::sleep_for(10ms)) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
    if (info.si_pid == pid) return true;
  }
  return false;
}

json::Value select_args(const fs::path& model) {
  return {{"modelId", "tiny"}, {"modelRef", {{"localFile", {{"path", model.string()}}}}}, {"autoload", true}};
}

json::Value chat_args(const std::string& channel, json::Value extra, json::Value messages = json::Value::array()) {
  return {{"modelId", "tiny"},
          {"thread",
           {{"id", "t-" + channel}, {"messages", std::move(messages)}, {"settings", {{"creativity", 10}, {"systemPrompt", ""}}}}},
          {"prompt", "Say hello."},
          {"extraOptions", std::move(extra)},
          {"streamEventChannel", channel}};
}

constexpr std::string_view kLoaded = R"(onModelStatus {"modelId":"tiny","status":"loaded")";
constexpr std::string_view kUnloaded = R"(onModelStatus {"modelId":"tiny","status":"unloaded")";
const json::Value kShort = {{"temperature", 0}, {"max_tokens", 8}, {"seed", 1}};
const json::Value kLong = {{"temperature", 0}, {"max_tokens", 4000}, {"ignore_eos", true}, {"seed", 1}};

std::string all_events(const Core& core) {
  std::ostringstream out;
  for (const auto& e : core.events()) out << e.substr(0, 300) << "\n";
  return out.str();
}

class LocalModelRealServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("LLAMA_ARG_THREADS", "2", 1);
    auto made = test::install_launcher_with_tiny_model(home.path() / "tiny-chat.gguf");
    ASSERT_TRUE(made) << made.error();
    model = *made;
    core.emplace(home.path() / "data");
    ASSERT_TRUE(*core) << core->error();
    ASSERT_TRUE(core->call("init_model_status", json::Value::object()).ok);
  }
  void TearDown() override { ::unsetenv("LLAMA_ARG_THREADS"); }

  model_server::testing::ToolchainHome home{"local-model-real"};
  fs::path model;
  std::optional<Core> core;
};

TEST_F(LocalModelRealServer, SelectingAndTheFirstAnswerStartTheServerOnce) {
  auto selected = core->call("set_model_command", select_args(model));
  ASSERT_TRUE(selected.ok) << json::dump(selected.value);
  const auto first = server_pid(model);
  ASSERT_TRUE(first);

  for (const char* channel : {"c1", "c2"}) {
    auto answer = core->call("stream_chat_command", chat_args(channel, kShort));
    EXPECT_EQ(json::dump(answer.value), R"({"status":"done"})") << all_events(*core);
    EXPECT_GT(core->matching(0, std::string("onMessageToken:") + channel + " {\"content\""), 0u);
    EXPECT_EQ(server_pid(model), first) << "the answer started another server";
  }
  ASSERT_TRUE(core->wait_events(0, kLoaded, 1));
  EXPECT_EQ(core->statuses(0), (std::vector<std::string>{"unloaded", "loading", "loaded"})) << all_events(*core);
}

TEST_F(LocalModelRealServer, AServerKilledIdleOrAnsweringIsStartedAgainByTheNextAnswer) {
  ASSERT_TRUE(core->call("set_model_command", select_args(model)).ok);
  ASSERT_TRUE(core->wait_events(0, kLoaded, 1));

  // Killed while idle: the model is announced unloaded once the process has
  // ended, and the next answer starts it again and answers.
  auto pid = server_pid(model);
  ASSERT_TRUE(pid);
  std::size_t mark = core->events().size();
  ASSERT_TRUE(kill_hard(*pid));
  ASSERT_TRUE(core->wait_events(mark, kUnloaded, 1)) << all_events(*core);
  auto answer = core->call("stream_chat_command", chat_args("idle", kShort));
  EXPECT_EQ(json::dump(answer.value), R"({"status":"done"})") << all_events(*core);
  EXPECT_GT(core->matching(mark, "onMessageToken:idle {\"content\""), 0u);
  ASSERT_TRUE(core->wait_events(mark, kLoaded, 1));
  EXPECT_EQ(core->statuses(mark), (std::vector<std::string>{"unloaded", "loading", "loaded"})) << all_events(*core);
  auto restarted = server_pid(model);
  ASSERT_TRUE(restarted);
  EXPECT_NE(*restarted, *pid);

  // Killed while answering: that answer fails as a failed stream does.
  mark = core->events().size();
  auto streaming = core->send("stream_chat_command", chat_args("long", kLong));
  ASSERT_TRUE(core->wait_events(mark, "onMessageToken:long {\"content\"", 1, streaming)) << all_events(*core);
  const std::size_t killed = core->events().size();
  ASSERT_TRUE(kill_hard(*restarted));
  auto cut = core->wait_answer(streaming);
  EXPECT_FALSE(cut.ok);
  ASSERT_TRUE(cut.value.is_object()) << json::dump(cut.value);
  EXPECT_EQ(cut.value["message"], "Generate token error");
  EXPECT_TRUE(cut.value["error"].get<std::string>().starts_with("stream error: ")) << json::dump(cut.value);
  EXPECT_EQ(core->matching(mark, "onMessageToken:long {\"role\":\"done\""), 0u);
  std::cout << "the answer cut by the server's death: " << json::dump(cut.value) << "\n";
  ASSERT_TRUE(core->wait_events(killed, kUnloaded, 1)) << all_events(*core);

  mark = core->events().size();
  answer = core->call("stream_chat_command", chat_args("after", kShort));
  EXPECT_EQ(json::dump(answer.value), R"({"status":"done"})") << all_events(*core);
  ASSERT_TRUE(core->wait_events(mark, kLoaded, 1));
  EXPECT_EQ(core->statuses(mark), (std::vector<std::string>{"loading", "loaded"})) << all_events(*core);
  auto third = server_pid(model);
  ASSERT_TRUE(third);
  EXPECT_NE(*third, *restarted);
}

TEST_F(LocalModelRealServer, TwoAnswersAtOnceOnOneModelBothGetTheWindow) {
  ASSERT_TRUE(core->call("set_model_command", select_args(model)).ok);
  // Each conversation fills more than half of the model's 2048 tokens, so
  // two of them never fit one cache together.
  std::string filler;
  for (int i = 0; i < 230; ++i) filler += "item " + std::to_string(i) + " ";
  const json::Value history = json::Value::array(
      {{{"role", "user"}, {"content", {{{"type", "text"}, {"content", filler}}}}},
       {{"role", "assistant"}, {"content", {{{"type", "text"}, {"content", "Noted."}}}}}});
  json::Value long_answer = kLong;
  long_answer["max_tokens"] = 600;

  std::size_t mark = core->events().size();
  auto a = core->send("stream_chat_command", chat_args("a", long_answer, history));
  // The second comes while the first is deep in its answer.
  ASSERT_TRUE(core->wait_events(mark, "onMessageToken:a {\"content\"", 100, a)) << all_events(*core);
  auto b = core->send("stream_chat_command", chat_args("b", kShort, history));
  auto first = core->wait_answer(a);
  auto second = core->wait_answer(b);
  // The newer answer stops the older one; neither overflows.
  EXPECT_EQ(json::dump(first.value), R"({"status":"done"})") << all_events(*core);
  EXPECT_EQ(json::dump(second.value), R"({"status":"done"})") << all_events(*core);
  EXPECT_GT(core->matching(mark, "onMessageToken:b {\"content\""), 0u) << all_events(*core);
}

}  // namespace
}  // namespace olv::commands
