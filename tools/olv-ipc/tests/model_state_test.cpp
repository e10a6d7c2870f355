// The model through olv-ipc while its load runs and after its server died:
// registered again, stopped or unloaded as it loads, every call answers, the
// model never runs two servers and none is left once it is unloaded; killed
// while idle, it reads unloaded and the next chat starts it again.

#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "tools/olv-ipc/tests/tiny_model.h"

namespace olv {
namespace {

using namespace std::chrono_literals;
using test::answer_at;
using test::answer_of;
using test::assistant_items;
using test::chat_args;
using test::Lines;
using test::ok_done;
using test::payload_after;
using test::statuses_after;

// Answers within this, whatever else runs.
constexpr auto kBound = 30s;

const json::Value kShortAnswer = {{"tokenWindow", 2048}, {"temperature", 0}, {"max_tokens", 8}, {"seed", 1}};

class OlvIpcModelState : public test::TinyModelSession {
 protected:
  void SetUp() override { start(false); }

  // The most servers seen running at once while `body` runs, sampled all
  // the while.
  template <class Body>
  std::size_t most_servers_during(Body&& body) {
    std::atomic<bool> done = false;
    std::atomic<std::size_t> most = 0;
    std::thread sampler([&] {
      while (!done) {
        most = std::max(most.load(), running_servers().size());
        std::this_thread::sleep_for(2ms);
      }
    });
    body();
    done = true;
    sampler.join();
    return most;
  }

  // The server's process id; 0 unless exactly one runs.
  pid_t the_server() const {
    const Lines running = running_servers();
    return running.size() == 1 ? static_cast<pid_t>(std::stol(running[0])) : 0;
  }
};

// How a chat ended: "answered" (done after assistant items), "told" (the
// error of an unload or a new registration that ended its wait), "empty"
// (done with nothing in it), or its answer line as it is.
std::string chat_end(const Lines& lines, int chat, const std::string& channel) {
  const std::string answer = answer_of(lines, chat);
  if (answer == ok_done(chat)) return assistant_items(lines, channel) > 0 ? "answered" : "empty";
  const std::string err = "err " + std::to_string(chat) + " ";
  const bool told =
      answer == err + R"({"error":"cant_load_llm","message":"The model was unloaded while it was loading"})" ||
      answer == err + R"({"error":"The model was unloaded before it answered","message":"Generate token error"})";
  return told ? "told" : answer;
}

// A chat starts the load; while its server starts, the rest of the row
// comes at once: a second chat (which waits for that load), the model
// registered again (with or without loading it), a stop, an unload. Each
// chat answers, or says that its model was unloaded: only the one a stop
// ended may end empty.
TEST_F(OlvIpcModelState, RegisteredAgainStoppedOrUnloadedWhileItLoads) {
  test::Session& session = *session_;
  struct Row {
    const char* what;
    std::vector<std::string> steps;  // "chat", "select", "select+load", "stop", "unload"
  } rows[] = {
      {"a waiting chat, then the model again, loaded", {"chat", "select+load"}},
      {"a waiting chat, then the model again", {"chat", "select"}},
      {"a stop, a waiting chat, then the model again, loaded", {"stop", "chat", "select+load"}},
      {"the model twice, then a chat", {"select", "select+load", "chat"}},
      {"an unload, then the model again, loaded, and a chat", {"unload", "select+load", "chat"}},
      {"a waiting chat, the model again, loaded, then an unload", {"chat", "select+load", "unload"}},
  };
  int round = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string prefix = "r" + std::to_string(++round);
    std::vector<int> calls;
    std::vector<std::pair<int, std::string>> chats;  // line, channel
    const std::size_t most = most_servers_during([&] {
      const Lines known = servers();
      const auto chat = [&](std::string channel) {
        chats.emplace_back(session.send("stream_chat_command", chat_args(channel, "Hi.", kShortAnswer)), channel);
        calls.push_back(chats.back().first);
      };
      chat(prefix + "-first");
      ASSERT_TRUE(new_server_starts(known)) << session.log();
      int n = 0;
      for (const std::string& step : row.steps) {
        if (step == "chat") {
          chat(prefix + "-" + std::to_string(++n));
        } else if (step == "select" || step == "select+load") {
          calls.push_back(session.send("set_model_command", select_args(step == "select+load")));
        } else {
          calls.push_back(session.send(step == "stop" ? "stop_generation" : "unload_model_command",
                                       {{"modelId", "tiny"}}));
        }
      }
      const auto sent = std::chrono::steady_clock::now();
      const Lines lines = wait_for_answers(calls, std::chrono::duration_cast<std::chrono::seconds>(kBound));
      std::cout << row.what << ": every answer within " << test::seconds_since(sent) << " s\n";
      for (int call : calls) EXPECT_GE(answer_at(lines, call), 0) << "line " << call << "\n" << session.log();
      const bool stopped_first = row.steps.front() == "stop";
      for (const auto& [line, channel] : chats) {
        const std::string end = chat_end(lines, line, channel);
        std::cout << "  " << channel << ": " << end << "\n";
        if (stopped_first && channel == prefix + "-first" && end == "empty") continue;
        EXPECT_TRUE(end == "answered" || end == "told") << channel << ": " << end << "\n" << session.log();
      }
    });
    EXPECT_LE(most, 1u) << session.log();

    const int unload = session.send("unload_model_command", {{"modelId", "tiny"}});
    const Lines lines = wait_for_answers({unload}, std::chrono::duration_cast<std::chrono::seconds>(kBound));
    ASSERT_EQ(answer_of(lines, unload), ok_done(unload)) << session.log();
    EXPECT_EQ(servers(), Lines{}) << session.log();
  }
  // Nothing still runs at the end of the input.
  EXPECT_EQ(session.finish(), 0) << session.log();
  EXPECT_EQ(servers(), Lines{});
}

// The idle server killed: the model reads unloaded, announced, once the
// process has ended, and the next chat starts it again and answers, also
// when it comes as soon as the process is gone from the process list.
TEST_F(OlvIpcModelState, TheStateAfterTheServerDied) {
  test::Session& session = *session_;
  const json::Value state_args = {
      {"models", {{{"id", "tiny"}, {"downloadEntry", {{"localFile", {{"path", model_.string()}}}}}}}}};
  auto state = [&] {
    const int ask = session.send("get_model_library_state_command", state_args);
    const Lines lines = wait_for_answers({ask});
    auto answer = payload_after(answer_of(lines, ask), "ok " + std::to_string(ask) + " ");
    return answer && answer->is_array() && answer->size() == 1 ? (*answer)[0] : json::Value();
  };
  const struct {
    const char* what;
    bool waits_for_the_state;
  } rows[] = {
      {"the chat after the unloaded state", true},
      {"the chat as soon as the process is gone", false},
  };
  int round = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string channel = "d" + std::to_string(++round);
    const int warm = session.send("stream_chat_command", chat_args(channel + "-warm", "Hi.", kShortAnswer));
    Lines lines = wait_for_answers({warm});
    ASSERT_EQ(answer_of(lines, warm), ok_done(warm)) << session.log();
    EXPECT_EQ(state().value("loadingStatus", ""), "loaded");
    const pid_t server = the_server();
    ASSERT_GT(server, 0) << session.log();

    const int before = static_cast<int>(session.lines().size()) - 1;
    ASSERT_EQ(::kill(server, SIGKILL), 0);
    if (row.waits_for_the_state) {
      lines = session.wait(
          [&](const Lines& l) {
            auto s = statuses_after(l, before);
            return !s.empty() && s.back() == "unloaded";
          },
          10s);
      const auto statuses = statuses_after(lines, before);
      EXPECT_EQ(statuses, std::vector<std::string>{"unloaded"}) << session.log();
      const json::Value now = state();
      EXPECT_EQ(now.value("loaded", true), false) << json::dump(now);
      EXPECT_EQ(now.value("loadingStatus", ""), "unloaded") << json::dump(now);
    } else {
      const auto until = std::chrono::steady_clock::now() + 10s;
      while (!running_servers().empty() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      ASSERT_EQ(running_servers(), Lines{});
    }

    const int chat = session.send("stream_chat_command", chat_args(channel, "Hi.", kShortAnswer));
    lines = wait_for_answers({chat}, std::chrono::duration_cast<std::chrono::seconds>(kBound));
    EXPECT_EQ(answer_of(lines, chat), ok_done(chat)) << session.log();
    EXPECT_GT(assistant_items(lines, channel), 0) << session.log();
    EXPECT_EQ(state().value("loadingStatus", ""), "loaded");
    EXPECT_EQ(running_servers().size(), 1u);
  }
  const int unload = session.send("unload_model_command", {{"modelId", "tiny"}});
  ASSERT_EQ(answer_of(wait_for_answers({unload}), unload), ok_done(unload)) << session.log();
  EXPECT_EQ(session.finish(), 0) << session.log();
  EXPECT_EQ(servers(), Lines{});
}

}  // namespace
}  // namespace olv
