#pragma once

// The two commands that have a model write something other than a chat
// answer: a long thread condensed into a new summarised subthread, and the
// instructions of an agent streamed to the interface.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/fields.h"
#include "platform/json/node.h"
#include "src/command_bindings/command.h"
#include "src/context_summarizer/context_summarizer.h"
#include "src/db/chat/thread_data.h"

namespace olv::commands {

// What create_summarized_subthread answers.
struct SummarizationResult {
  bool was_summarized = false;
  std::optional<std::string> subthread_id;  // the new thread's key
  std::uint64_t original_message_count = 0;
  std::uint64_t summarized_message_count = 0;
  std::optional<std::string> summary_text;

  static constexpr json::Form kJsonForm{.name = "SummarizationResult", .rename = json::camel_case};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("was_summarized", r.was_summarized);
    f("subthread_id", r.subthread_id);
    f("original_message_count", r.original_message_count);
    f("summarized_message_count", r.summarized_message_count);
    f("summary_text", r.summary_text);
  }
};
json::Status read_json(json::Node n, SummarizationResult& out);
json::Ordered write_json(const SummarizationResult& result);

// Threads of more than this many messages are condensed when not forced.
inline constexpr std::uint64_t kSummarizeAboveMessages = 5;

// The child a summary of `parent` starts: the summary, the assistant's
// acknowledgement, the kept messages, and the parent's settings; without a
// workspace or a parent id.
db::chat::StoredThread summarised_child(const db::chat::StoredThread& parent,
                                        const context_summarizer::PreparedThread& prepared);

command_bindings::Answer create_summarized_subthread(command_bindings::CommandContext& ctx,
                                                     const command_bindings::Args& args);

command_bindings::Answer generate_agent_instructions_command(command_bindings::CommandContext& ctx,
                                                             const command_bindings::Args& args);

// The request options of the instructions with thinking switched off: the
// extra options when they are an object (else {}), with "allowThinking"
// false, "reasoningHistoryMode" "skipAllReasoning", "reasoning_format" "none",
// "enable_thinking" false, and "enable_thinking" false inside an object (or
// a missing) "chat_template_kwargs".
json::Value build_no_think_options(const std::optional<json::Value>& extra_options);

// One piece of streamed text without its think spans: each "<think>" up to
// the next "</think>" goes, and an unclosed one takes the rest of the piece.
// Pieces are filtered one by one; nothing carries over.
std::string strip_think_spans(std::string_view piece);

}  // namespace olv::commands
