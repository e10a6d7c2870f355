/*
 * Drives an agent through repeated requests until a reply leaves no tool result to answer. Reply
 * events arrive in on_event during the client's stream() call; a tool call is run right there, and
 * its result is collected for the next request. After the reply, the collected calls and results
 * join the conversation and the loop asks again or sends the final response. The sink's false,
 * kept in `wanted`, and a cancelled token both end the loop without a further item.
 */
#include "src/model_engine/llm/multi_turn.h"

#include <fmt/format.h>

#include "platform/json/write.h"
#include "platform/log/log.h"

namespace olv::model_engine::llm {

namespace {

constexpr std::string_view kLog = "model_engine::llm::agent";

// The text a tool receives: the arguments as compact JSON, or the content of
// a JSON string.
std::string argument_text(const json::Value& arguments) {
  // A string is unwrapped, since dumping it would add quotes and escapes: arguments the client
  // could not parse are held as a string and so reach the tool as the model wrote them.
  if (arguments.is_string()) return arguments.get<std::string>();
  return json::dump(arguments);
}

// A page or a search answer can be any size; the model's window cannot.
std::string bounded_result(std::string text) {
  if (text.size() <= kMaxToolResultBytes) return text;
  const std::size_t full_size = text.size();
  // Steps back over UTF-8 continuation bytes to a character's start. If a three-byte character
  // begins at byte 1048575, byte 1048576 is a continuation, so the cut moves to 1048575 and the
  // whole character goes. The note is added on top of the limit.
  std::size_t cut = kMaxToolResultBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  text += tool_result_cut_note(full_size);
  return text;
}

}  // namespace

std::string max_depth_text(std::size_t max_turns) {
  return fmt::format("PromptError: MaxDepthError: (reached limit: {})", max_turns);
}

std::string tool_result_cut_note(std::size_t full_size) {
  return fmt::format("\n\n[The tool result was cut here at 1 MiB; it held {} bytes.]", full_size);
}

void run_multi_turn(const Agent& agent, Message prompt, std::vector<Message> history, std::size_t max_turns,
                    PromptHook* hook, const ItemSink& sink, const runtime::CancellationToken& token,
                    AnswerText keep) {
  std::vector<Message> conversation = std::move(history);
  Message current = std::move(prompt);
  std::size_t requests = 0;
  std::string answer_text;
  Usage total;
  // Set when a tool ran, cleared by text or reasoning; kept across turns.
  bool tool_flag = false;

  while (true) {
    // Tested before counting. With max_turns 1 the test sees 0, 1 and 2 and lets three requests
    // through; at 3 it ends with the error.
    if (requests > max_turns + 1) {
      sink(std::unexpected(max_depth_text(max_turns)));
      return;
    }
    ++requests;
    if (max_turns > 1) log::info(kLog, "Current conversation depth: {}/{}", requests, max_turns);

    conversation.push_back(std::move(current));
    bool reply_has_text = false;
    bool wanted = true;
    std::vector<ToolCall> turn_calls;
    std::vector<ToolResult> turn_results;

    // A complete tool call is passed on, then run; its result follows.
    auto run_call = [&](ToolCall call) {
      if (!sink(ToolCallItem{call})) return false;
      std::string arguments = argument_text(call.arguments);
      if (hook) hook->on_tool_call(call.name, arguments);
      // The sink or the hook may have taken long; a tool is not started once the answer is
      // cancelled.
      if (token.is_cancelled()) return false;
      auto result = agent.call_tool(call.name, arguments, token);
      if (!result) log::warn(kLog, "Error while calling tool: {}", result.error());
      // A failed call does not end the loop: its text takes the result's place, bounded alike, and
      // the model reads it in the next request.
      std::string result_text = bounded_result(result ? std::move(*result) : std::move(result.error()));
      if (token.is_cancelled()) return false;
      if (hook) hook->on_tool_result(call.name, arguments, result_text);
      tool_flag = true;
      // Stored before the call is moved away in the next step, as its id is needed here. Calls and
      // results stay paired by position and by id.
      turn_results.push_back({call.id, result_text});
      turn_calls.push_back(std::move(call));
      return sink(ToolResultItem{turn_results.back().id, std::move(result_text)});
    };
    auto on_event = [&](ReplyEvent event) {
      if (auto* call = std::get_if<ToolCall>(&event)) return wanted = run_call(std::move(*call));
      tool_flag = false;
      if (auto* reasoning = std::get_if<ReasoningDelta>(&event)) {
        return wanted = sink(ReasoningItem{{std::move(reasoning->text)}});
      }
      auto& piece = std::get<TextDelta>(event).text;
      // The first text of a reply discards that of an earlier one. After "Let me look", a tool
      // call and then "It is 5", the final response holds "It is 5".
      if (!reply_has_text) {
        answer_text.clear();
        reply_has_text = true;
      }
      if (keep == AnswerText::kept) answer_text += piece;
      return wanted = sink(TextPiece{std::move(piece)});
    };
    auto reply = agent.client->stream(agent.request(conversation), on_event, token);
    if (!reply) {
      auto& failure = reply.error();
      // A stop is told apart from a failure first, so an answer nobody wants any more ends without
      // an error item.
      if (failure.stopped || !wanted || token.is_cancelled()) return;
      if (failure.tool_calls && hook && hook->on_tool_calls_refused(failure.message)) return;
      sink(std::unexpected(std::move(failure.message)));
      return;
    }

    total += *reply;
    if (reply_has_text) {
      if (hook) hook->on_reply_finished(*reply);
      if (!sink(ReplyEnd{*reply})) return;
    }

    // The chat API expects tool results to follow the assistant message that made the calls, so
    // the calls go in as one message and the results come after it, one message per result.
    if (!turn_calls.empty()) {
      AssistantMessage calls;
      for (auto& c : turn_calls) calls.content.emplace_back(std::move(c));
      conversation.emplace_back(std::move(calls));
      for (auto& r : turn_results) conversation.emplace_back(UserMessage{{std::move(r)}});
    }
    // The next round pushes `current` again, so the last message is taken back out. It is the last
    // tool result, or the same prompt if no tool ran; the push above means there is one.
    current = std::move(conversation.back());
    conversation.pop_back();

    if (!tool_flag) {
      log::info(kLog, "Agent multi-turn stream finished");
      sink(FinalResponse{std::move(answer_text), total});
      return;
    }
  }
}

}  // namespace olv::model_engine::llm
