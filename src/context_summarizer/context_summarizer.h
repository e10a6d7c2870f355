#pragma once

// When a conversation has come too close to its model's context window, and
// how its older messages are condensed into a structured summary from which a
// new thread can carry on. The summary is written by the conversation's own
// model; when no summary can be had, a short placeholder stands in for it.
//
// Nothing here keeps state: a ContextSummarizer is built with its fixed values
// wherever it is needed. The operations that ask the model block their caller
// (run them on a pool task). A condensing request is an ordinary stream of the
// backend, so it ends any answer the backend is still streaming, and a stop of
// the backend cuts it short (what arrived until then is kept).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "src/db/chat/thread_data.h"
#include "src/model_engine/error.h"
#include "src/model_engine/olv_llm.h"

namespace olv::context_summarizer {

using db::chat::Message;
using db::chat::StoredThread;
using model_engine::OlvLlm;
using model_engine::Result;

// What a thread becomes once prepared for a new start.
struct PreparedThread {
  std::vector<Message> kept_messages;  // kept verbatim, oldest first
  db::chat::ThreadSettings thread_settings;
  std::optional<std::string> summary;  // stands for the messages left out
  std::uint64_t original_message_count = 0;
  std::uint64_t summarized_message_count = 0;
  bool was_summarized = false;  // also for a truncation note

  // The newest `keep` messages and a note on how many were left out; the
  // whole thread unsummarised when it has no more than `keep`.
  static PreparedThread with_truncation(const StoredThread& thread, std::uint64_t keep);
  // Every message, no summary.
  static PreparedThread without_summarization(const StoredThread& thread);

  friend bool operator==(const PreparedThread&, const PreparedThread&) = default;
};

// What a chat request on a thread takes of its model's window beside the
// turn's prompt: the thread's messages, and the system prompt and tool
// definitions sent with them. The chat holds it to the threshold when it
// decides to ask for a summary, and the summariser when it makes one.
struct ConversationCount {
  std::uint32_t messages = 0;
  std::uint32_t beside = 0;  // system prompt and tool definitions

  std::uint32_t total() const;  // saturating

  friend bool operator==(const ConversationCount&, const ConversationCount&) = default;
};

// The count of `sent`, the thread as the request sends it (its system prompt
// rendered), with the request's settings `options` (which tools it offers).
// Fails when a token count does.
Result<ConversationCount> count_conversation(const StoredThread& sent, OlvLlm& backend,
                                             const std::optional<json::Value>& options);

// The summarisation policy; every user builds it with these values.
struct ContextSummarizer {
  // Newest messages kept verbatim in threshold mode; a thread of this many
  // messages or fewer is never summarised there.
  std::uint64_t keep_recent_messages = 4;
  // Share of the context window at which summarisation starts.
  float threshold_ratio = 0.75f;
  // Token budget of one summary: reserved (with headroom) before the model
  // is asked, and a longer summary is cut to 4 bytes per budget token.
  std::uint32_t max_summary_tokens = 3000;
  // Ends the summary's stream (as a stop ends an answer); unset, the
  // backend's own stops do.
  runtime::CancellationToken stop;

  static constexpr std::uint32_t kHeadroomTokens = 500;
  static constexpr std::uint32_t kBytesPerToken = 4;
  static constexpr std::size_t kPlaceholderMessages = 3;
  static constexpr std::size_t kPlaceholderChars = 100;
  static constexpr std::uint8_t kCondensingCreativity = 5;

  // The share threshold_ratio of `context_size`, in tokens: what a request
  // may take, the rest being the reply's.
  std::uint32_t threshold(std::uint32_t context_size) const;

  // Whether `current_tokens` has reached the threshold of `context_size`
  // (a context of 0 always has).
  bool should_summarize(std::uint32_t current_tokens, std::uint32_t context_size) const;

  // "User: ..." / "Assistant: ..." / "<role>: ...", a blank line between.
  std::string format_messages_for_summary(std::span<const Message> messages) const;

  // A placeholder made from the first messages' texts, no model needed.
  std::string generate_truncated_summary(std::span<const Message> messages) const;

  // The model's summary of the messages, or the placeholder when they do not
  // fit beside the summary budget or the model writes no text. Fails only
  // when a token count fails or the stream cannot start.
  Result<std::string> generate_summary(OlvLlm& backend, std::span<const Message> messages,
                                       std::uint32_t context_size) const;

  // Every message summarised, none kept; a failed summary becomes a note
  // that points to the parent thread.
  Result<PreparedThread> force_summarize_all(const StoredThread& thread, OlvLlm& backend,
                                             std::uint32_t context_size) const;

  // Below the threshold (or with too few messages) the thread as it is;
  // otherwise all but the newest messages summarised, a failed summary
  // becoming a truncation note. `conversation_tokens` is the thread's
  // count_conversation total, as a chat request on it takes it.
  PreparedThread prepare_thread_for_chat(const StoredThread& thread, OlvLlm& backend, std::uint32_t context_size,
                                         std::uint32_t conversation_tokens) const;
};

// The condensing request's prompt around the formatted conversation.
std::string condenser_prompt(std::string_view conversation);

// The system prompt of the condensing request.
inline constexpr std::string_view kCondenserSystemPrompt =
    "You are a helpful assistant that creates concise conversation summaries.";

}  // namespace olv::context_summarizer
