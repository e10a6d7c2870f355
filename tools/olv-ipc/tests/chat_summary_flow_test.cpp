// Conversations on a small window as the interface holds them, through
// olv-ipc with the tiny model on the real llama-server: each turn's prompt
// is sent in the thread; on "summarization_started" the summarised subthread
// is made and the prompt sent again in it; an answer and its prompt go on in
// the saved thread. Every turn ends in an answer, in the thread or in the
// child, or in an error that names the window: a summary asked for is always
// made, and its child never asks for another.

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "olv-model-server/tests/toolchain_support.h"
#include "tools/olv-ipc/tests/session.h"
#include "tools/testing/llama_server.h"

namespace olv {
namespace {

using test::answer_at;
using test::Lines;
using test::payload_after;
using test::Session;

std::string words(std::size_t count, std::mt19937& pick) {
  static const std::vector<std::string> vocabulary = {"river",  "stone",  "garden", "window", "letter", "morning",
                                                      "travel", "yellow", "market", "silver", "winter", "harbour",
                                                      "pencil", "orange", "bridge", "candle"};
  std::string text;
  for (std::size_t w = 0; w < count; ++w) text += (w ? " " : "") + vocabulary[pick() % vocabulary.size()];
  return text;
}

json::Value text_message(const std::string& role, const std::string& text) {
  return {{"role", role}, {"content", {{{"type", "text"}, {"content", text}}}}};
}

// How a turn ended.
enum class End {
  answered,        // in the thread itself
  answered_child,  // in the child of the summary the chat asked for
  window,          // refused with an error that names the window
  dead_end,        // a summary asked for and not made
  loop,            // the child asks for a summary again
  other,
};

class Conversation {
 public:
  explicit Conversation(Session& session) : session_(session) {}

  // {"ok", "value"} of one line's answer; with a channel, once its final
  // token event is out too, and `text` gets the answer's text.
  json::Value send(const std::string& name, const json::Value& args, const std::string& channel = "",
                   std::string* text = nullptr) {
    const int line = session_.send(name, args);
    const std::string ok = "ok " + std::to_string(line) + " ";
    const std::string err = "err " + std::to_string(line) + " ";
    const std::string token = "event onMessageToken:" + channel + " ";
    // A long answer may be read while it is being written: it counts once
    // it parses.
    const auto whole = [&](const std::string& l) {
      return payload_after(l, l.starts_with(ok) ? ok : err).has_value();
    };
    const auto done = [&](const std::string& l) { return l.starts_with(token + "{\"role\":\"done\""); };
    const Lines lines = session_.wait([&](const Lines& l) {
      const int at = answer_at(l, line);
      if (at < 0 || !whole(l[at])) return false;
      if (channel.empty() || l[at].find("\"status\":\"done\"") == std::string::npos) return true;
      return std::any_of(l.begin(), l.end(), done);
    });
    const int at = answer_at(lines, line);
    if (at < 0 || !whole(lines[at])) {
      ADD_FAILURE() << name << " did not answer\n" << session_.log();
      return nullptr;
    }
    for (const auto& l : lines) {
      auto payload = payload_after(l, token);
      if (text && !channel.empty() && payload && (*payload)["role"] == "assistant" &&
          (*payload)["content"].is_object() && (*payload)["content"]["type"] == "text") {
        *text += (*payload)["content"]["content"].get<std::string>();
      }
    }
    const bool answered = lines[at].starts_with(ok);
    return json::Value{{"ok", answered}, {"value", *payload_after(lines[at], answered ? ok : err)}};
  }

  // One turn; the thread goes on with the prompt and its answer, saved.
  // `said` gets what ended it.
  End turn(json::Value& thread, const std::string& prompt, const json::Value& options, std::string& said) {
    std::string reply;
    // The window a refusal names: the request's own, else the model's.
    const std::uint32_t window = options.value("tokenWindow", 2048u);
    const auto chat = [&](const std::string& channel) {
      reply.clear();
      return outcome(window,
                     send("stream_chat_command",
                          {{"modelId", "tiny"},
                           {"thread", thread},
                           {"prompt", prompt},
                           {"extraOptions", options},
                           {"streamEventChannel", channel}},
                          channel, &reply),
                     said);
    };
    const std::string channel = "c" + std::to_string(++turns_);
    std::string status = chat(channel);
    End end = End::answered;
    if (status == "summarization_started") {
      const json::Value made =
          send("create_summarized_subthread", {{"modelId", "tiny"}, {"parentThreadId", thread["id"]}})["value"];
      if (!made.is_object() || made["wasSummarized"] != true) {
        said = json::dump(made);
        return End::dead_end;
      }
      thread = send("get_full_thread_object", {{"threadId", made["subthreadId"]}})["value"];
      status = chat(channel + "-child");
      if (status == "summarization_started") return End::loop;
      end = End::answered_child;
    }
    if (status == "window") return End::window;
    if (status != "done") return End::other;
    thread["messages"].push_back(text_message("user", prompt));
    thread["messages"].push_back(text_message("assistant", reply));
    EXPECT_EQ(send("update_thread", {{"thread", thread}})["ok"], true);
    return end;
  }

 private:
  // The status answered, "window" for a refusal that names the window, or
  // "other"; `said` gets the answer.
  static std::string outcome(std::uint32_t window, const json::Value& answer, std::string& said) {
    said = json::dump(answer);
    if (!answer.is_object() || !answer["value"].is_object()) return "other";
    const json::Value& value = answer["value"];
    if (answer["ok"] == true) return value.value("status", "other");
    if (value.value("error", "") == "context_window_too_small" &&
        value.value("message", "").find("the model's context window of " + std::to_string(window) + " tokens") !=
            std::string::npos) {
      said = value["message"];
      return "window";
    }
    return "other";
  }

  Session& session_;
  int turns_ = 0;
};

TEST(OlvIpcChatSummaryFlow, EveryTurnEndsInAnAnswerOrAnErrorNamingTheWindow) {
  model_server::testing::ToolchainHome home("olv-ipc-summary-flow");
  auto model = test::install_launcher_with_tiny_model(home.path() / "tiny.gguf");
  ASSERT_TRUE(model) << model.error();
  Session session(home.path(), {{"LLAMA_ARG_THREADS", "2"}});
  ASSERT_TRUE(session.started());
  Conversation conversation(session);

  ASSERT_EQ(conversation.send("set_model_command", {{"modelId", "tiny"},
                                                    {"modelRef", {{"localFile", {{"path", model->string()}}}}},
                                                    {"extraSettings", {{"tokenWindow", 2048}}},
                                                    {"autoload", false}})["ok"],
            true)
      << session.log();
  std::map<std::size_t, std::map<End, int>> ends;  // by the turns' words
  for (const std::size_t turn_words : {40u, 150u}) {
    for (unsigned seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE(std::to_string(turn_words) + "-word turns, seed " + std::to_string(seed));
      std::mt19937 pick(seed * 1000 + turn_words);
      json::Value thread = conversation.send("new_thread", json::Value::object())["value"];
      ASSERT_TRUE(thread.is_object()) << session.log();
      // Answers as long as the prompts.
      const json::Value options = {{"temperature", 0}, {"max_tokens", turn_words}, {"seed", seed}};
      std::string trace, refusal;
      for (int turn = 1; turn <= 12; ++turn) {
        std::string said;
        const End end = conversation.turn(thread, words(turn_words, pick), options, said);
        ++ends[turn_words][end];
        trace += " " + std::to_string(turn) + ":" + std::to_string(static_cast<int>(end));
        EXPECT_TRUE(end == End::answered || end == End::answered_child || end == End::window)
            << "turn " << turn << " (" << static_cast<int>(end) << "): " << said << "\n" << trace;
        if (end == End::window && said != refusal) std::cout << (refusal = said) << "\n";
      }
      std::cout << turn_words << "-word turns, seed " << seed << ", how each ended (0 answered, 1 in the child, "
                << "2 refused naming the window):" << trace << "\n";
    }
  }
  // Both ways are taken: short turns go on through summaries, long ones
  // soon cannot be summarised into a window the system prompt mostly fills.
  EXPECT_GT(ends[40][End::answered_child], 0);
  EXPECT_GT(ends[150][End::window], 0);

  // Requests that ask for a window below the model's own, which the
  // summarised subthread command does not see: a summary is asked for only
  // once that command would make one.
  for (const std::uint32_t window : {1900u, 1950u, 2000u}) {
    for (unsigned seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE("40-word turns in a request window of " + std::to_string(window) + ", seed " + std::to_string(seed));
      std::mt19937 pick(seed * 1000 + window);
      json::Value thread = conversation.send("new_thread", json::Value::object())["value"];
      ASSERT_TRUE(thread.is_object()) << session.log();
      const json::Value options = {{"temperature", 0}, {"max_tokens", 40}, {"seed", seed}, {"tokenWindow", window}};
      std::string trace, refusal;
      for (int turn = 1; turn <= 12; ++turn) {
        std::string said;
        const End end = conversation.turn(thread, words(40, pick), options, said);
        trace += " " + std::to_string(turn) + ":" + std::to_string(static_cast<int>(end));
        if (end == End::window && said != refusal) std::cout << (refusal = said) << "\n";
        EXPECT_TRUE(end == End::answered || end == End::answered_child || end == End::window)
            << "turn " << turn << " (" << static_cast<int>(end) << "): " << said << "\n" << trace;
      }
      std::cout << "40-word turns, window " << window << ", seed " << seed << ":" << trace << "\n";
    }
  }
  conversation.send("unload_model_command", {{"modelId", "tiny"}});
  EXPECT_EQ(session.finish(), 0) << session.log();
}

}  // namespace
}  // namespace olv
