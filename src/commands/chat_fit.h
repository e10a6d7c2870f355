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

struct ChatFit {
  enum class Verdict { answer, summarise, refuse };
  Verdict verdict = Verdict::answer;
  std::string refusal;  // why the window cannot hold the request, naming it and what takes it
};

// The verdict on a request whose conversation of `messages` messages counts
// `conversation`, with a prompt of `prompt_tokens`:
// - below the threshold, answered when the prompt leaves room for a reply;
// - at it, summarised when the summarised subthread command would make a
//   child of it (more than kSummarizeAboveMessages messages) that is below
//   the threshold even with the shortest stand-in for its summary, and whose
//   answer has room for the prompt; `child` counts that child, and is asked
//   only then;
// - refused otherwise, and when the system prompt and tools alone reach it.
model_engine::Result<ChatFit> chat_fit(std::uint64_t messages, const ConversationCount& conversation,
                                       std::uint32_t prompt_tokens, std::uint32_t context_size,
                                       const std::function<model_engine::Result<ConversationCount>()>& child);

}  // namespace olv::commands
