// The model through olv-ipc while its load runs: registered again, stopped
// or unloaded as it loads, every call answers, the model never runs two
// servers and none is left once it is unloaded.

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

// A chat starts the load; while its server starts, the rest of the row
// comes at once: a second chat (which waits for that load), the model
// registered again (with or without loading it), a stop, an unload.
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
    std::vector<int> calls, chats;
    const std::size_t most = most_servers_during([&] {
      const Lines known = servers();
      chats.push_back(session.send("stream_chat_command", chat_args(prefix + "-first", "Hi.", kShortAnswer)));
      calls.push_back(chats.back());
      ASSERT_TRUE(new_server_starts(known)) << session.log();
      int n = 0;
      for (const std::string& step : row.steps) {
        if (step == "chat") {
          chats.push_back(session.send("stream_chat_command",
                                       chat_args(prefix + "-" + std::to_string(++n), "Hi.", kShortAnswer)));
          calls.push_back(chats.back());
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
      for (int chat : chats) EXPECT_EQ(answer_of(lines, chat), ok_done(chat)) << session.log();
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

}  // namespace
}  // namespace olv
