#pragma once

// Whether a chat request fits its model's context window, and what the chat
// does when it does not. The conversation (messages, system prompt, tools)
// is held to the summariser's threshold by the count the summarised
// subthread command makes of it too, so a summary the chat asks for is one
// that command makes, into a child the chat then answers in. The turn's
// prompt, which that command never sees, is held to the whole window.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "src/commands/stream_chat_command.h"
#include "src/context_summarizer/context_summarizer.h"
#include "src/db/chat/thread_data.h"
#include "src/model_engine/error.h"

namespace olv::commands {

using context_summarizer::ConversationCount;

// The thread as a chat request on it sends it: its system prompt rendered in
// the conversation's language over `documents` and the extension context.
db::chat::StoredThread thread_as_sent(db::chat::StoredThread thread, std::string_view prompt,
                                      const std::vector<DocumentInfo>& documents, const json::Value* extension_context);

// What the summarised subthread command sees of a thread it condenses: the
// settings of a chat request on it without extra options (which offers
// every tool), the context window they give, and the thread's count as such
// a request sends it (its documents listed in its system prompt).
struct SummaryView {
  json::Value settings;
  std::uint32_t context_size = 0;
};
// Fails when the backend cannot tell the window.
model_engine::Result<SummaryView> summary_view(const json::Value& registered, const json::Value& thread_model_settings,
                                               model_engine::OlvLlm& backend);
model_engine::Result<ConversationCount> summary_count(const db::chat::StoredThread& thread,
                                                      const std::vector<DocumentInfo>& documents,
                                                      model_engine::OlvLlm& backend, const SummaryView& view);

struct ChatFit {
  enum class Verdict { answer, summarise, refuse };
  Verdict verdict = Verdict::answer;
  std::string refusal;  // why the window cannot hold the request, naming it and what takes it
};

// The verdict on a request whose conversation of `messages` messages counts
// `conversation`, with a prompt of `prompt_tokens`, in its window of
// `context_size`:
// - refused when the system prompt and tools alone reach the threshold;
// - below the threshold, answered when the prompt leaves room for a reply;
// - at it, summarised when the summarised subthread command makes a child
//   of it: `summarises` (what that command sees, with the model's and the
//   thread's settings alone) holds and it has more than
//   kSummarizeAboveMessages messages; the child is below the threshold even
//   with the shortest stand-in for its summary (`child` counts it), and its
//   answer has room for the prompt; each is asked only when needed;
// - otherwise answered while the request leaves the reply half of its share
//   of the window, and refused, naming the window and the reason, when not.
model_engine::Result<ChatFit> chat_fit(std::uint64_t messages, const ConversationCount& conversation,
                                       std::uint32_t prompt_tokens, std::uint32_t context_size,
                                       const std::function<model_engine::Result<bool>()>& summarises,
                                       const std::function<model_engine::Result<ConversationCount>()>& child);

}  // namespace olv::commands
