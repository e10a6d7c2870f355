#pragma once

// The multi-turn agent loop: send the conversation, stream the reply, run
// each tool the model calls (one at a time, in order), feed the results back
// and ask again, until a reply calls no tool or the turn limit is passed.
// Everything it produces goes to the sink in order; a prompt hook sees each
// tool call before and after it runs.

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/runtime/cancellation.h"
#include "src/model_engine/llm/agent.h"
#include "src/model_engine/llm/message.h"
#include "src/model_engine/llm/openai_client.h"

namespace olv::model_engine::llm {

struct TextPiece {
  std::string text;
};
// Reasoning the server sent apart from the text.
struct ReasoningItem {
  std::vector<std::string> parts;
};
// A complete tool call, passed on before the tool runs.
struct ToolCallItem {
  ToolCall call;
};
struct ToolResultItem {
  std::string id;
  std::string text;
};
// The end of a reply that held text.
struct ReplyEnd {
  Usage usage;
};
// The last item of a finished answer: the latest reply's text, all usage.
struct FinalResponse {
  std::string text;
  Usage usage;
};

using StreamItem = std::variant<TextPiece, ReasoningItem, ToolCallItem, ToolResultItem, ReplyEnd, FinalResponse>;
// An item, or the error that ends the stream.
using StreamElement = std::expected<StreamItem, std::string>;
// Returns false when nothing more is wanted: the loop then ends at once.
using ItemSink = std::function<bool(StreamElement)>;

class PromptHook {
 public:
  virtual ~PromptHook() = default;
  // A complete tool call, after its item was passed on, before it runs.
  virtual void on_tool_call(std::string_view name, std::string_view arguments) {}
  // The tool returned (or failed: `result` is then the failure's text).
  virtual void on_tool_result(std::string_view name, std::string_view arguments, std::string_view result) {}
  // A reply that held text has ended.
  virtual void on_reply_finished(const Usage& usage) {}
  // The reply's tool calls passed the client's limits (`why` says which);
  // nothing more of the answer follows. True when the hook reported it; the
  // loop passes it on as an error otherwise.
  virtual bool on_tool_calls_refused(std::string_view why) { return false; }
};

// "PromptError: MaxDepthError: (reached limit: {})"
std::string max_depth_text(std::size_t max_turns);

// The most of one tool's result (or failure text) that goes to the model and
// the sink. A longer one is cut at a character's start within it, followed by
// tool_result_cut_note(its size).
inline constexpr std::size_t kMaxToolResultBytes = std::size_t{1} << 20;
std::string tool_result_cut_note(std::size_t full_size);

// Whether the final response carries the latest reply's text. A caller that
// reads the text from the pieces drops it, so the loop holds no second copy
// of the answer.
enum class AnswerText { kept, dropped };

// Runs the loop on the calling thread. With a limit of n it makes at most
// n + 2 requests, then ends with max_depth_text(n). `hook` may be null.
void run_multi_turn(const Agent& agent, Message prompt, std::vector<Message> history, std::size_t max_turns,
                    PromptHook* hook, const ItemSink& sink, const runtime::CancellationToken& token = {},
                    AnswerText answer_text = AnswerText::kept);

}  // namespace olv::model_engine::llm
