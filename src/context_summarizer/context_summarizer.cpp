/*
 * Shrinks a chat thread that fills too much of the model's context: older messages give way to a
 * summary text and the recent ones are kept. The caller passes in a token count, which is compared
 * with a share of the context size; at or above it, the older messages are sent to the model
 * itself to be condensed. When the model cannot be used for this, a placeholder text or plain
 * truncation takes its place, so preparing a thread yields a result even after a failure. The
 * input thread is never changed; results hold copies of its messages and settings.
 */
#include "src/context_summarizer/context_summarizer.h"

#include <algorithm>
#include <limits>

#include "platform/json/read.h"
#include "platform/log/log.h"
#include "src/db/chat/context_length.h"
#include "src/model_engine/text.h"

namespace olv::context_summarizer {
namespace {

constexpr std::string_view kLog = "context_summarizer";

std::string message_text(const Message& message) { return db::chat::get_message_string(message, false); }

// A role other than these two is shown as it stands. The returned view may point into `role`, so
// it must not outlive that string.
std::string_view role_label(const std::string& role) {
  if (role == "user") return "User";
  if (role == "assistant") return "Assistant";
  return role;
}

// The longest prefix of at most `limit` bytes that ends on a character boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // Steps back over UTF-8 continuation bytes (10xxxxxx). With "aé" (61 C3 A9) and limit 2, byte 2
  // is a continuation, so the end moves to 1 and the result is "a" rather than "a" and half a
  // character.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Both counts are converted before dividing, since integer division would give 0 for any part
// below the whole: 3000 of 4000 gives 75.
float percentage(std::uint32_t tokens, std::uint32_t context_size) {
  return static_cast<float>(tokens) / static_cast<float>(context_size) * 100.0f;
}

// The original count comes from the whole thread, not from `kept`, so callers pass only the number
// of messages the summary stands for.
PreparedThread summarised(const StoredThread& thread, std::vector<Message> kept, std::string summary,
                          std::uint64_t summarized) {
  return {.kept_messages = std::move(kept),
          .thread_settings = thread.settings,
          .summary = std::move(summary),
          .original_message_count = thread.messages.size(),
          .summarized_message_count = summarized,
          .was_summarized = true};
}

}  // namespace

// Keeps the last `keep` messages: of 10 with keep 4, the first 6 are dropped, indexes 6 to 9 stay,
// and the summary text names 6. The check for keep >= n must come first, or the unsigned
// subtraction would wrap.
PreparedThread PreparedThread::with_truncation(const StoredThread& thread, std::uint64_t keep) {
  const std::uint64_t n = thread.messages.size();
  if (keep >= n) return without_summarization(thread);
  const std::uint64_t dropped = n - keep;
  std::vector<Message> kept(thread.messages.begin() + static_cast<std::ptrdiff_t>(dropped), thread.messages.end());
  return summarised(thread, std::move(kept),
                    "[" + std::to_string(dropped) + " earlier messages were truncated to fit context window]", dropped);
}

PreparedThread PreparedThread::without_summarization(const StoredThread& thread) {
  return {.kept_messages = thread.messages,
          .thread_settings = thread.settings,
          .summary = std::nullopt,
          .original_message_count = thread.messages.size(),
          .summarized_message_count = 0,
          .was_summarized = false};
}

// The product is cut to a whole number: a ratio of 0.5 and a context of 4097 give 2048.
std::uint32_t ContextSummarizer::threshold(std::uint32_t context_size) const {
  return static_cast<std::uint32_t>(threshold_ratio * static_cast<float>(context_size));
}

bool ContextSummarizer::should_summarize(std::uint32_t current_tokens, std::uint32_t context_size) const {
  const std::uint32_t limit = threshold(context_size);
  log::debug(kLog, "should_summarize: {} vs threshold: {}", current_tokens, limit);
  return current_tokens >= limit;
}

std::string ContextSummarizer::format_messages_for_summary(std::span<const Message> messages) const {
  std::string out;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (i > 0) out += "\n\n";
    out += role_label(messages[i].role);
    out += ": ";
    out += message_text(messages[i]);
  }
  return out;
}

// Builds a summary without the model from the opening messages. The count in the text covers all
// messages given, while snippets come only from the first kPlaceholderMessages; messages without
// text are skipped but still use up a place among those.
std::string ContextSummarizer::generate_truncated_summary(std::span<const Message> messages) const {
  std::vector<std::string> snippets;
  for (const Message& message : messages.first(std::min(messages.size(), kPlaceholderMessages))) {
    std::string text = message_text(message);
    if (text.empty()) continue;
    // Length is measured and cut in characters, not bytes, so the cut cannot split a multi-byte
    // character.
    if (model_engine::char_count(text) > kPlaceholderChars) {
      text = std::string(model_engine::first_chars(text, kPlaceholderChars)) + "...";
    }
    snippets.push_back(std::move(text));
  }
  const std::string count = std::to_string(messages.size());
  if (snippets.empty()) return "[Summary of " + count + " earlier messages - conversation context preserved]";
  std::string joined;
  for (const std::string& snippet : snippets) {
    if (!joined.empty()) joined += "; ";
    joined += snippet;
  }
  return "[Summary of " + count + " earlier messages]\nEarlier discussion included: " + joined;
}

std::string condenser_prompt(std::string_view conversation) {
  static constexpr std::string_view kHead =
      "You are an expert Context Condenser. Your goal is to compress the following conversation into a structured "
      "memory state for a future AI instance to continue seamlessly.\n"
      "\n"
      "Strictly adhere to this format:\n"
      "\n"
      "### 1. CORE OBJECTIVE\n"
      "(What is the user's ultimate goal? e.g., \"Debug a Rust borrow checker error\" or \"Plan a trip to "
      "Rotterdam\")\n"
      "\n"
      "### 2. KEY CONTEXT & CONSTRAINTS\n"
      "(Preserve EXACT details: file paths, variable names, specific URLs, numbers, error codes, or agreed-upon "
      "conditions. Do not summarize code; reference the logic.)\n"
      "\n"
      "### 3. CURRENT STATUS\n"
      "(What has been successfully done? What failed? What is the current conclusion?)\n"
      "\n"
      "### 4. NEXT STEPS\n"
      "(What is the immediate next task or pending question?)\n"
      "\n"
      "### 5. TONE & PERSONALITY\n"
      "(Briefly note the communication style, e.g., \"Casual Dutch, uses slang/emojis\" or \"Strictly professional "
      "coding assistant\")\n"
      "\n"
      "---\n"
      "Conversation to compress:\n";
  static constexpr std::string_view kTail = "\n---\nStructured Memory:";
  std::string prompt;
  prompt.reserve(kHead.size() + conversation.size() + kTail.size());
  prompt.append(kHead).append(conversation).append(kTail);
  return prompt;
}

// Returns an error only when counting tokens or starting the stream fails. A conversation too long
// to condense, or a stream that yields no text, still counts as success and gives the placeholder
// summary.
Result<std::string> ContextSummarizer::generate_summary(OlvLlm& backend, std::span<const Message> messages,
                                                        std::uint32_t context_size) const {
  const std::string conversation = format_messages_for_summary(messages);
  auto tokens = backend.get_token_length(conversation);
  if (!tokens) return std::unexpected(std::move(tokens.error()));

  const std::uint32_t reserved = max_summary_tokens + kHeadroomTokens;
  // Leaves room for the answer and the prompt around the conversation. A context no larger than
  // the reserve gives 0 instead of wrapping to a huge number, so any conversation with tokens then
  // takes the placeholder path.
  const std::uint32_t available = context_size > reserved ? context_size - reserved : 0;
  if (*tokens > available) {
    log::debug(kLog, "Messages too long for summarization ({} tokens), truncating", *tokens);
    return generate_truncated_summary(messages);
  }

  const std::string prompt = condenser_prompt(conversation);
  // The whole conversation is in it, so it goes to the debug log only.
  log::debug(kLog, "Summary prompt: {}", prompt);

  // The conversation travels inside the prompt, so this thread carries no messages, only the
  // settings for condensing.
  StoredThread condensing;
  condensing.messages.clear();
  condensing.settings.system_prompt = std::string(kCondenserSystemPrompt);
  condensing.settings.creativity = kCondensingCreativity;

  auto stream = backend.stream_chat(condensing, prompt, std::nullopt, stop);
  if (!stream) {
    model_engine::Error error = std::move(stream.error());
    std::vector<std::string> causes{std::move(error.message)};
    causes.insert(causes.end(), error.causes.begin(), error.causes.end());
    return std::unexpected(model_engine::Error("Failed to start summarization stream", std::move(causes)));
  }

  std::string summary;
  // Runs until the stream has no more items. An error item ends it early, but text received before
  // it is kept and used as the summary.
  while (auto item = stream->recv()) {
    if (!*item) {
      log::warn(kLog, "Error during summarization: {}", item->error());
      break;
    }
    auto content = json::read_text<db::chat::MessageContent>(**item);
    // Items that do not read as message content are skipped, and of the rest only text is added,
    // so the model's reasoning stays out of the summary.
    if (!content) continue;
    if (const auto* text = std::get_if<db::chat::Text>(&*content)) summary += text->content;
  }

  if (summary.empty()) return generate_truncated_summary(messages);

  auto summary_tokens = backend.get_token_length(summary);
  if (!summary_tokens) return std::unexpected(std::move(summary_tokens.error()));
  const std::size_t byte_budget = std::size_t{max_summary_tokens} * kBytesPerToken;
  // Cuts only when both limits are exceeded. If the limits were 100 tokens and 4 bytes per token,
  // a summary of 120 tokens in 380 bytes would stay whole, being within the 400 bytes.
  if (*summary_tokens > max_summary_tokens && summary.size() > byte_budget) {
    summary = std::string(utf8_prefix(summary, byte_budget)) + "...";
  }
  return summary;
}

// Replaces the whole thread by a summary and keeps no messages, whatever the context use. A failed
// summary becomes a fixed placeholder, so no path here returns an error.
Result<PreparedThread> ContextSummarizer::force_summarize_all(const StoredThread& thread, OlvLlm& backend,
                                                              std::uint32_t context_size) const {
  const std::uint64_t n = thread.messages.size();
  if (n == 0) return PreparedThread::without_summarization(thread);
  log::debug(kLog, "Force summarizing all {} messages", n);

  auto summary = generate_summary(backend, thread.messages, context_size);
  if (summary) {
    log::debug(kLog, "Force summarization completed: {} chars", summary->size());
    return summarised(thread, {}, std::move(*summary), n);
  }
  log::warn(kLog, "Force summarization failed, falling back to placeholder: {}", summary.error().chain());
  return summarised(thread, {}, "[Summary of " + std::to_string(n) + " earlier messages - see parent thread]", n);
}

std::uint32_t ConversationCount::total() const {
  // Adds without overflow by comparing before the sum: messages 4294967290 and beside 10 would
  // wrap to 4, so the answer stays at 4294967295.
  return messages > std::numeric_limits<std::uint32_t>::max() - beside ? std::numeric_limits<std::uint32_t>::max()
                                                                      : messages + beside;
}

// Counts the messages and the request's other tokens separately, the latter with an empty prompt;
// the first count to fail ends the work with its error.
Result<ConversationCount> count_conversation(const StoredThread& sent, OlvLlm& backend,
                                             const std::optional<json::Value>& options) {
  auto messages = db::chat::guess_context_length(sent, [&](std::string_view text) {
    return backend.get_token_length(text);
  });
  if (!messages) return std::unexpected(std::move(messages.error()));
  auto beside = backend.get_request_overhead(sent, "", options);
  if (!beside) return std::unexpected(std::move(beside.error()));
  return ConversationCount{*messages, *beside};
}

PreparedThread ContextSummarizer::prepare_thread_for_chat(const StoredThread& thread, OlvLlm& backend,
                                                          std::uint32_t context_size,
                                                          std::uint32_t conversation_tokens) const {
  const std::uint32_t tokens = conversation_tokens;
  const std::uint64_t n = thread.messages.size();
  const float used = percentage(tokens, context_size);
  log::debug(kLog, "Context check: {} tokens used of {} max ({:.1f}%), {} messages", tokens, context_size, used, n);

  if (!should_summarize(tokens, context_size)) {
    log::debug(kLog, "No summarization needed");
    return PreparedThread::without_summarization(thread);
  }
  log::debug(kLog, "Summarization triggered: context at {:.1f}% of max", used);
  const std::uint64_t keep = std::min(n, keep_recent_messages);
  // With no messages older than the recent ones there is nothing to condense, so the thread passes
  // unchanged even above the threshold.
  if (n <= keep_recent_messages) return PreparedThread::without_summarization(thread);

  const std::uint64_t older = n - keep;
  const std::span<const Message> all(thread.messages);
  auto summary = generate_summary(backend, all.first(older), context_size);
  if (summary) {
    log::debug(kLog, "Successfully summarized {} messages into {} chars", older, summary->size());
    return summarised(thread, {all.begin() + static_cast<std::ptrdiff_t>(older), all.end()}, std::move(*summary),
                      older);
  }
  log::warn(kLog, "Summarization failed, falling back to truncation: {}", summary.error().chain());
  // Keeps the same recent messages a successful summary would have kept; only the text standing
  // for the older ones differs.
  return PreparedThread::with_truncation(thread, keep);
}

}  // namespace olv::context_summarizer
