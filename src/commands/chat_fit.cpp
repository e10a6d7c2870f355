#include "src/commands/chat_fit.h"

#include <fmt/format.h>

#include "src/commands/summary_commands.h"
#include "src/model_engine/request_settings.h"

namespace olv::commands {

namespace {

using context_summarizer::ContextSummarizer;

constexpr std::string_view kTakes =
    "The conversation takes {} tokens, {} of them the system prompt and tool definitions, and the model's context "
    "window of {} tokens holds {} beside the reply; ";
constexpr std::string_view kLarger =
    " Choose a larger context window or a shorter system prompt, or go on in a new thread.";

ChatFit refuse(std::string why) { return {ChatFit::Verdict::refuse, std::move(why)}; }

}  // namespace

db::chat::StoredThread thread_as_sent(db::chat::StoredThread thread, std::string_view prompt,
                                      const std::vector<DocumentInfo>& documents,
                                      const json::Value* extension_context) {
  thread.settings.system_prompt =
      request_system_prompt(thread, conversation_language(thread, prompt), documents, extension_context);
  return thread;
}

model_engine::Result<SummaryView> summary_view(const json::Value& registered, const json::Value& thread_model_settings,
                                               model_engine::OlvLlm& backend) {
  // The window is asked for with the layered settings alone, as the chat
  // asks for it before it sets the tool switches.
  SummaryView view{model_engine::merge_json_values(registered, thread_model_settings)};
  model_engine::sanitize_token_window(view.settings);
  model_engine::fill_token_window(view.settings, backend);
  auto context_size = backend.get_max_token_length(view.settings);
  if (!context_size) return std::unexpected(std::move(context_size.error()));
  view.context_size = *context_size;
  if (view.settings.is_object()) view.settings["enabledBuiltinTools"] = json::Value::object();
  return view;
}

model_engine::Result<ConversationCount> summary_count(const db::chat::StoredThread& thread,
                                                      const std::vector<DocumentInfo>& documents,
                                                      model_engine::OlvLlm& backend, const SummaryView& view) {
  return context_summarizer::count_conversation(thread_as_sent(thread, "", documents, nullptr), backend, view.settings);
}

model_engine::Result<ChatFit> chat_fit(std::uint64_t messages, const ConversationCount& conversation,
                                       std::uint32_t prompt_tokens, std::uint32_t context_size,
                                       const std::function<model_engine::Result<bool>()>& summarises,
                                       const std::function<model_engine::Result<ConversationCount>()>& child) {
  const ContextSummarizer summarizer{};
  const std::uint32_t threshold = summarizer.threshold(context_size);
  const std::uint32_t total = conversation.total();

  // No summary makes room when the request leaves none without messages.
  if (summarizer.should_summarize(conversation.beside, context_size)) {
    return refuse(fmt::format(
        "The system prompt and tool definitions take {} tokens, and the model's context window of {} tokens holds {} "
        "beside the reply: even an empty conversation does not fit. Choose a larger context window or a shorter "
        "system prompt.",
        conversation.beside, context_size, threshold));
  }

  if (!summarizer.should_summarize(total, context_size)) {
    // The prompt takes of the reply's share; it must leave some of it.
    if (std::uint64_t{total} + prompt_tokens < context_size) return ChatFit{};
    return refuse(fmt::format(
        "The prompt takes {} tokens, and the model's context window of {} tokens has {} left beside the "
        "conversation's {}: no room is left for the reply. Shorten the prompt or choose a larger context window.",
        prompt_tokens, context_size, context_size - total, total));
  }

  // At the threshold, a request that no summary can help is answered as it
  // is while it leaves the reply half of its share of the window; the count
  // is an estimate (the chat template's own tokens are not in it), and a
  // request nearer the window's end would not fit the model's server.
  const bool fits_past = std::uint64_t{total} + prompt_tokens <= threshold + (context_size - threshold) / 2;
  const auto answer_or = [&](std::string refusal) { return fits_past ? ChatFit{} : refuse(std::move(refusal)); };
  const std::string takes = fmt::format(kTakes, total, conversation.beside, context_size, threshold);
  // No summary is made of a conversation below the summariser's threshold:
  // it counts the thread with the model's and the thread's settings, without
  // this request's options.
  auto made = summarises();
  if (!made) return std::unexpected(std::move(made.error()));
  if (!*made) {
    return answer_or(takes +
                     "a summary is made only once the conversation reaches three quarters of the context window "
                     "that the model's and the thread's own settings give, without this request's options, and it "
                     "has not yet." +
                     std::string(kLarger));
  }
  if (messages <= kSummarizeAboveMessages) {
    return answer_or(takes +
                     fmt::format("{} messages are too few to summarise (a summary takes more than {}).", messages,
                                 kSummarizeAboveMessages) +
                     std::string(kLarger));
  }
  auto summarised = child();
  if (!summarised) return std::unexpected(std::move(summarised.error()));
  if (summarizer.should_summarize(summarised->total(), context_size)) {
    return answer_or(takes +
                     fmt::format("summarised, its newest {} messages would still take {} tokens with them.",
                                 summarizer.keep_recent_messages, summarised->total()) +
                     std::string(kLarger));
  }
  // The child may come to just below the threshold: the prompt must fit in
  // what lies beyond it.
  if (prompt_tokens > context_size - threshold) {
    return answer_or(fmt::format(
        "The conversation must be summarised, and a summarised one may take {} of the model's context window of {} "
        "tokens; the prompt's {} tokens leave no room in the other {} for the reply. Shorten the prompt or choose a "
        "larger context window.",
        threshold, context_size, prompt_tokens, context_size - threshold));
  }
  return ChatFit{ChatFit::Verdict::summarise, {}};
}

}  // namespace olv::commands
