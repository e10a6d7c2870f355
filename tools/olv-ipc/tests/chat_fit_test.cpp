// Threads of growing length on a small window, through olv-ipc with the tiny
// model on the real llama-server: each is answered or asked to be
// summarised (the built-in system prompt counted), never refused for its
// length, and its summary goes on where the chat asked for one. A window the
// system prompt alone fills is refused by name.

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "olv-model-server/tests/toolchain_support.h"
#include "tools/olv-ipc/tests/session.h"
#include "tools/testing/llama_server.h"

namespace olv {
namespace {

using namespace std::chrono_literals;
using test::answer_at;
using test::Lines;
using test::payload_after;
using test::Session;

// `count` messages of `words` words, user and assistant in turns.
json::Value messages(std::size_t count, std::size_t words) {
  static const std::vector<std::string> vocabulary = {"river", "stone", "garden", "window", "letter", "morning",
                                                      "travel", "yellow", "market", "silver", "winter", "harbour"};
  std::mt19937 pick(static_cast<unsigned>(count));
  json::Value out = json::Value::array();
  for (std::size_t i = 0; i < count; ++i) {
    std::string text;
    for (std::size_t w = 0; w < words; ++w) text += (w ? " " : "") + vocabulary[pick() % vocabulary.size()];
    out.push_back({{"role", i % 2 ? "assistant" : "user"}, {"content", {{{"type", "text"}, {"content", text}}}}});
  }
  return out;
}

TEST(OlvIpcChatFit, ThreadsOnASmallWindowAreAnsweredOrSummarisedNeverRefused) {
  model_server::testing::ToolchainHome home("olv-ipc-fit");
  auto model = test::install_launcher_with_tiny_model(home.path() / "tiny.gguf");
  ASSERT_TRUE(model) << model.error();
  Session session(home.path(), {{"LLAMA_ARG_THREADS", "2"}});
  ASSERT_TRUE(session.started());
  // Each line once the one before it has answered; its answer's payload.
  const auto send = [&](const std::string& name, const json::Value& args) -> json::Value {
    const int line = session.send(name, args);
    const Lines lines = session.wait([&](const Lines& l) { return answer_at(l, line) >= 0; });
    const int at = answer_at(lines, line);
    if (at < 0) {
      ADD_FAILURE() << name << " did not answer\n" << session.log();
      return nullptr;
    }
    const std::string ok = "ok " + std::to_string(line) + " ";
    const std::string err = "err " + std::to_string(line) + " ";
    auto payload = payload_after(lines[at], lines[at].starts_with(ok) ? ok : err);
    return payload ? json::Value{{"ok", lines[at].starts_with(ok)}, {"value", *payload}} : json::Value(nullptr);
  };

  send("set_model_command", {{"modelId", "tiny"},
                             {"modelRef", {{"localFile", {{"path", model->string()}}}}},
                             {"extraSettings", {{"tokenWindow", 2048}}},
                             {"autoload", false}});
  // A stored thread with the default settings: the built-in system prompt.
  const json::Value fresh = send("new_thread", json::Value::object())["value"];
  ASSERT_TRUE(fresh.is_object()) << session.log();
  const json::Value request_options = {{"temperature", 0}, {"max_tokens", 4}, {"seed", 1}};

  std::optional<std::size_t> first_summarised;
  for (std::size_t k = 0; k <= 48; k += 4) {
    SCOPED_TRACE("messages: " + std::to_string(k));
    json::Value thread = fresh;
    thread["messages"] = messages(k, 20);
    const json::Value answer = send("stream_chat_command", {{"modelId", "tiny"},
                                                            {"thread", thread},
                                                            {"prompt", "Hi"},
                                                            {"extraOptions", request_options},
                                                            {"streamEventChannel", "k" + std::to_string(k)}});
    ASSERT_EQ(answer["ok"], true) << json::dump(answer);
    const std::string status = answer["value"]["status"];
    if (first_summarised) {
      EXPECT_EQ(status, "summarization_started");
    } else if (status == "summarization_started") {
      first_summarised = k;
    } else {
      EXPECT_EQ(status, "done");
    }
  }
  ASSERT_TRUE(first_summarised.has_value()) << session.log();
  EXPECT_GT(*first_summarised, 0u) << "an empty thread must be answered";

  // Where the chat asked for a summary, the summariser agrees, and the
  // summarised thread is answered.
  json::Value parent = fresh;
  parent["messages"] = messages(*first_summarised, 20);
  ASSERT_EQ(send("update_thread", {{"thread", parent}})["ok"], true);
  const json::Value summarised =
      send("create_summarized_subthread", {{"modelId", "tiny"}, {"parentThreadId", parent["id"]}})["value"];
  ASSERT_EQ(summarised["wasSummarized"], true) << json::dump(summarised);
  const json::Value child = send("get_full_thread_object", {{"threadId", summarised["subthreadId"]}})["value"];
  const json::Value continued = send("stream_chat_command", {{"modelId", "tiny"},
                                                             {"thread", child},
                                                             {"prompt", "Hi"},
                                                             {"extraOptions", request_options}});
  EXPECT_EQ(continued["value"]["status"], "done") << json::dump(continued);

  // On 512 tokens not even an empty thread fits beside the system prompt.
  json::Value small = request_options;
  small["tokenWindow"] = 512;
  const json::Value refused =
      send("stream_chat_command", {{"modelId", "tiny"}, {"thread", fresh}, {"prompt", "Hi"}, {"extraOptions", small}});
  ASSERT_EQ(refused["ok"], false) << json::dump(refused);
  EXPECT_EQ(refused["value"]["error"], "context_window_too_small");
  const std::string message = refused["value"]["message"];
  EXPECT_NE(message.find("the model's context window of 512 tokens"), std::string::npos) << message;
  EXPECT_EQ(message.find("image"), std::string::npos) << message;

  send("unload_model_command", {{"modelId", "tiny"}});
  EXPECT_EQ(session.finish(), 0) << session.log();
}

}  // namespace
}  // namespace olv
