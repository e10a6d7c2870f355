// The agent loop against a scripted OpenAI-compatible server: turn counting,
// tool order, what goes back to the model, and the hook's two events per call.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/json/write.h"
#include "src/model_engine/llm/multi_turn.h"
#include "src/model_engine/models/rig/prompt_hook.h"
#include "src/model_engine/tests/test_tools.h"
#include "tools/fake_openai/fake_openai.h"
#include "tools/testing/log_capture.h"

namespace olv::model_engine {
namespace {

using test::FakeReply;
using testing::ScriptedTool;

// What the loop passed on, one line per element.
std::string describe(const llm::StreamElement& e) {
  // An element holds either an item or an error text. The error has to be handled first, because
  // visiting `*e` without a value is undefined behaviour.
  if (!e) return "error:" + e.error();
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, llm::TextPiece>) return "text:" + v.text;
        // `at(0)` throws on a reasoning item without parts, so such an item fails the test instead
        // of reading out of bounds.
        if constexpr (std::is_same_v<V, llm::ReasoningItem>) return "reasoning:" + v.parts.at(0);
        if constexpr (std::is_same_v<V, llm::ToolCallItem>) return "call:" + v.call.name;
        if constexpr (std::is_same_v<V, llm::ToolResultItem>) return "result:" + v.text;
        if constexpr (std::is_same_v<V, llm::ReplyEnd>) return "end";
        if constexpr (std::is_same_v<V, llm::FinalResponse>) return "final:" + v.text;
      },
      *e);
}

class ToolLoop : public ::testing::Test {
 protected:
  // Builds an agent that talks to this fixture's server. The additional parameter turns up at the
  // top level of the request body, which one of the tests below checks.
  llm::Agent agent(std::vector<std::shared_ptr<llm::Tool>> tools) {
    llm::Agent a;
    a.client = std::make_shared<llm::OpenAiClient>(server.base_url(), "");
    a.model = "test";
    a.additional_params = json::Value{{"reasoning_format", "none"}};
    a.tools = std::move(tools);
    return a;
  }

  // Runs the loop; hook events and items go into one list, in order.
  std::vector<std::string> run(const llm::Agent& a, bool with_sender = true) {
    std::vector<std::string> seen;
    auto [tx, rx] = runtime::mpsc::unbounded_channel<ToolEvent>();
    std::optional<runtime::mpsc::Sender<ToolEvent>> sender;
    // Without a sender the hook has no channel to write to, and `seen` then holds stream elements
    // alone. Tests that pick lines by position pass false for that reason.
    if (with_sender) sender = tx;
    OLVRigHook hook("client_1", std::move(sender));
    // Empties the channel without waiting. It is handed to the forwarding hook so that queued
    // events land in `seen` while the loop is running; drained only after the loop, they would all
    // stand behind the last element and their order against calls and results would be lost.
    auto take_events = [&] {
      while (auto ev = rx.try_recv()) seen.push_back("event:" + json::dump(**ev));
    };
    ForwardingHook forwarding(hook, take_events);
    // The 5 is the turn limit that the depth log lines and the MaxDepthError text repeat.
    llm::run_multi_turn(a, llm::user_text("go"), {}, 5, &forwarding, [&](llm::StreamElement e) {
      seen.push_back(describe(e));
      return true;
    });
    return seen;
  }

  // GoogleTest builds a new fixture for each test, so the script and the recorded requests start
  // empty every time.
  test::FakeOpenAiServer server;
};

// A limit of 5 allows seven requests: the logged depth runs from 1/5 to 7/5, and the error comes
// after the seventh reply's tool result.
TEST_F(ToolLoop, AToolInEveryReplyEndsAtTheTurnLimit) {
  test::LogCapture logs({"model_engine::llm::agent"});
  // One scripted reply has to serve all seven requests, so the test relies on the server repeating
  // its last reply.
  server.script({FakeReply().tool_call("c", "echo", R"({"n":1})")});
  auto tool = ScriptedTool::echo("echo");
  auto seen = run(agent({tool}), false);
  EXPECT_EQ(server.chat_requests().size(), 7u);
  EXPECT_EQ(tool->calls().size(), 7u);
  // The seventh reply's tool still runs and its result is passed on first.
  ASSERT_GE(seen.size(), 3u);
  // The size check above has to be an ASSERT: with fewer than three lines the unsigned subtraction
  // would wrap around.
  EXPECT_EQ(seen[seen.size() - 3], "call:echo");
  EXPECT_EQ(seen[seen.size() - 2], R"(result:{"n":1})");
  EXPECT_EQ(seen.back(), "error:PromptError: MaxDepthError: (reached limit: 5)");
  EXPECT_EQ(logs.count("Current conversation depth: 1/5"), 1u);
  EXPECT_EQ(logs.count("Current conversation depth: 7/5"), 1u);
}

TEST_F(ToolLoop, TwoCallsInOneReplyRunInOrderAndGoBackTogether) {
  // The trailing 0 and 1 are the calls' positions within the reply, which keep the two apart
  // although both name the same tool.
  server.script({FakeReply().tool_call("c1", "echo", R"({"a":1})", 0).tool_call("c2", "echo", R"({"b":2})", 1),
                 FakeReply().content("done")});
  auto seen = run(agent({ScriptedTool::echo("echo")}));
  // The first call is finished, with both events and its result, before the second is announced.
  // `result` is null while a tool is running and holds the parsed output once it has completed.
  const std::vector<std::string> expected = {
      "call:echo",
      R"(event:{"toolCall":{"arguments":{"a":1},"name":"echo","result":null,"status":"calling"},"type":"toolCall"})",
      R"(event:{"toolCall":{"arguments":{"a":1},"name":"echo","result":{"a":1},"status":"completed"},"type":"toolCall"})",
      R"(result:{"a":1})",
      "call:echo",
      R"(event:{"toolCall":{"arguments":{"b":2},"name":"echo","result":null,"status":"calling"},"type":"toolCall"})",
      R"(event:{"toolCall":{"arguments":{"b":2},"name":"echo","result":{"b":2},"status":"completed"},"type":"toolCall"})",
      R"(result:{"b":2})",
      "text:done",
      "end",
      "final:done"};
  EXPECT_EQ(seen, expected);

  auto requests = server.chat_requests();
  ASSERT_EQ(requests.size(), 2u);
  const json::Value& messages = requests[1]["messages"];
  // The four messages are the prompt, one assistant message holding both calls, and one tool
  // message per call in call order.
  ASSERT_EQ(messages.size(), 4u);
  // The extra parentheses keep the preprocessor from splitting the braced value into macro
  // arguments at its commas.
  EXPECT_EQ(messages[0], (json::Value{{"role", "user"}, {"content", "go"}}));
  EXPECT_EQ(messages[1]["role"], "assistant");
  ASSERT_EQ(messages[1]["tool_calls"].size(), 2u);
  EXPECT_EQ(messages[1]["tool_calls"][0]["id"], "c1");
  // `arguments` goes back as a string containing JSON, not as an object, as the chat completions
  // format has it.
  EXPECT_EQ(messages[1]["tool_calls"][1]["function"],
            (json::Value{{"name", "echo"}, {"arguments", R"({"b":2})"}}));
  EXPECT_EQ(messages[2], (json::Value{{"role", "tool"}, {"tool_call_id", "c1"}, {"content", R"({"a":1})"}}));
  EXPECT_EQ(messages[3], (json::Value{{"role", "tool"}, {"tool_call_id", "c2"}, {"content", R"({"b":2})"}}));
  // Every request carries the tool definitions and the extra parameters.
  EXPECT_EQ(requests[0]["model"], "test");
  EXPECT_EQ(requests[0]["tools"][0]["function"]["name"], "echo");
  EXPECT_EQ(requests[0]["reasoning_format"], "none");
  EXPECT_EQ(requests[0]["stream"], true);
}

// Covers three failures in one reply: arguments that do not parse, a tool that returns an error,
// and a name no tool has. None of them stops the loop; the model gets a text for each and still
// answers.
TEST_F(ToolLoop, FailuresReachTheModelAsResultTexts) {
  auto failing = std::make_shared<ScriptedTool>("fail", [](std::string_view) -> std::expected<std::string, llm::ToolError> {
    return std::unexpected(llm::ToolError{llm::ToolError::Kind::call, "boom"});
  });
  server.script({FakeReply()
                     .tool_call("c1", "echo", "not json", 0)
                     .tool_call("c2", "fail", "{}", 1)
                     .tool_call("c3", "nope", R"("{\"q\":1}")", 2),
                 FakeReply().content("ok")});
  auto echo = ScriptedTool::echo("echo");
  auto seen = run(agent({echo, failing}));
  auto has = [&](const std::string& line) { return std::find(seen.begin(), seen.end(), line) != seen.end(); };
  // Arguments that are no JSON reach the tool as they are and the events as "raw".
  EXPECT_EQ(echo->calls(), std::vector<std::string>{"not json"});
  EXPECT_TRUE(has(R"(event:{"toolCall":{"arguments":{"raw":"not json"},"name":"echo","result":null,"status":"calling"},"type":"toolCall"})"));
  EXPECT_TRUE(has(R"(event:{"toolCall":{"arguments":{},"name":"fail","result":{"raw":"Toolset error: ToolCallError: ToolCallError: boom"},"status":"completed"},"type":"toolCall"})"));
  // A JSON string holding JSON: the tool gets the text, the events the object.
  EXPECT_TRUE(has(R"(event:{"toolCall":{"arguments":{"q":1},"name":"nope","result":{"raw":"Toolset error: ToolNotFoundError: nope"},"status":"completed"},"type":"toolCall"})"));
  EXPECT_EQ(seen.back(), "final:ok");
  auto requests = server.chat_requests();
  ASSERT_EQ(requests.size(), 2u);
  // Index 0 is the prompt and 1 the assistant message, so the results of c1, c2 and c3 stand at 2,
  // 3 and 4.
  EXPECT_EQ(requests[1]["messages"][3]["content"], "Toolset error: ToolCallError: ToolCallError: boom");
}

TEST_F(ToolLoop, AnOversizedResultIsCutAtACharacterWithANote) {
  // "a" and then two-byte characters: the limit falls inside one of them.
  std::string huge = "a";
  while (huge.size() < 3 * llm::kMaxToolResultBytes) huge += "\xc3\xa9";
  // The tool captures `huge` by reference, so the string has to outlive the run.
  auto big = std::make_shared<ScriptedTool>("big", [&](std::string_view) -> std::expected<std::string, llm::ToolError> {
    return huge;
  });
  server.script({FakeReply().tool_call("c1", "big", "{}"), FakeReply().content("ok")});
  auto seen = run(agent({big}), false);
  // Two-byte characters start at odd offsets here. The limit of 1048576 bytes would therefore end
  // after the first half of one, and the cut falls back to 1048575 bytes. The full size is
  // 3145729, the first odd number past three times the limit.
  const std::string sent = huge.substr(0, llm::kMaxToolResultBytes - 1) + llm::tool_result_cut_note(huge.size());
  EXPECT_TRUE(sent.ends_with("\xc3\xa9\n\n[The tool result was cut here at 1 MiB; it held 3145729 bytes.]"));
  // The five lines are call, result, text, end and final, which puts the result at index 1.
  ASSERT_EQ(seen.size(), 5u);
  // Comparing inside EXPECT_TRUE makes a failure print a plain false rather than two strings of a
  // megabyte each.
  EXPECT_TRUE(seen[1] == "result:" + sent);
  auto requests = server.chat_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[1]["messages"][2]["content"] == sent);
}

// Pieces are passed on as they arrive, and the final response joins the text pieces while leaving
// the reasoning out.
TEST_F(ToolLoop, TextEndsTheAnswer) {
  // Text only: one request, the end of the reply, then the final response.
  server.script({FakeReply().reasoning("hmm").content("Hel").content("lo")});
  EXPECT_EQ(run(agent({})), (std::vector<std::string>{"reasoning:hmm", "text:Hel", "text:lo", "end", "final:Hello"}));
  EXPECT_EQ(server.chat_requests().size(), 1u);
}

// The tool runs and its result is passed on, but the text in the same reply makes that reply the
// final one, so no second request follows.
TEST_F(ToolLoop, TextAfterAToolCallEndsTheAnswerWithoutSendingTheResult) {
  server.script({FakeReply().tool_call("c1", "echo", "{}").content("anyway")});
  auto seen = run(agent({ScriptedTool::echo("echo")}), false);
  EXPECT_EQ(server.chat_requests().size(), 1u);
  EXPECT_EQ(seen, (std::vector<std::string>{"call:echo", "result:{}", "text:anyway", "end", "final:anyway"}));
}

TEST_F(ToolLoop, AHookWhoseReceiverIsGoneStillRunsTools) {
  test::LogCapture logs({"model_engine::rig::prompt_hook"});
  server.script({FakeReply().tool_call("c1", "echo", "{}"), FakeReply().content("x")});
  auto tool = ScriptedTool::echo("echo");
  auto a = agent({tool});
  // This test sets up its own channel instead of using `run`, because the receiver has to be
  // destroyed before the loop starts. Moving it into the inner scope below does that.
  auto [tx, rx] = runtime::mpsc::unbounded_channel<ToolEvent>();
  OLVRigHook hook("client_2", tx);
  { auto gone = std::move(rx); }
  llm::run_multi_turn(a, llm::user_text("go"), {}, 5, &hook, [](llm::StreamElement) { return true; });
  EXPECT_EQ(tool->calls().size(), 1u);
  // Two failed sends for one call: the "calling" event and the "completed" event.
  EXPECT_EQ(logs.count("Failed to send tool call event: channel closed"), 2u);
  EXPECT_EQ(logs.count("[Session client_2] Calling tool: echo with args: {}"), 1u);
}

// A refused request yields a single error element, with neither an end nor a final response after
// it.
TEST_F(ToolLoop, AProviderErrorEndsTheStream) {
  server.script({FakeReply::status(400, R"({"error":{"message":"too long"}})")});
  auto seen = run(agent({}));
  ASSERT_EQ(seen.size(), 1u);
  // Only the start is compared, which leaves the wording after the status line open.
  EXPECT_THAT(seen[0], ::testing::StartsWith("error:CompletionError: ProviderError: 400 Bad Request"));
}

}  // namespace
}  // namespace olv::model_engine
