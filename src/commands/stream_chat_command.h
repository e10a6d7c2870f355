#pragma once

// One chat answer: the command that streams it, and the preparation of its
// request (the system prompt rendered as a template, the choice of tagged
// documents; the settings are layered as for every model call, see
// src/model_engine/request_settings.h). The document side
// of the request is in chat_document_context.h.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/fields.h"
#include "platform/json/node.h"
#include "src/command_bindings/command.h"
#include "src/db/chat/thread_data.h"
#include "src/model_engine/answer_order.h"
#include "src/model_engine/request_settings.h"
#include "src/state/slots.h"

namespace olv::vector_db {
class ChatDocumentStore;
}

namespace olv::commands {

using vector_db::ChatDocumentStore;

// The documents the user tagged for one prompt. "maxChunks" is read for the
// interface's sake only: the token budget decides how many chunks are used.
struct DocumentRetrievalSettings {
  std::uint8_t max_chunks = 0;
  std::vector<std::string> tagged_files;

  static constexpr json::Form kJsonForm{.name = "DocumentRetrievalSettings", .rename = json::camel_case};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("max_chunks", r.max_chunks, json::defaulted);
    f("tagged_files", r.tagged_files, json::defaulted);
  }

  friend bool operator==(const DocumentRetrievalSettings&, const DocumentRetrievalSettings&) = default;
};
json::Status read_json(json::Node n, DocumentRetrievalSettings& out);
json::Ordered write_json(const DocumentRetrievalSettings& settings);

// One document as the system-prompt template sees it.
struct DocumentInfo {
  std::string name;
  std::uint32_t chunks = 0;

  static constexpr json::Form kJsonForm{.name = "DocumentInfo"};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("name", r.name);
    f("chunks", r.chunks);
  }

  friend bool operator==(const DocumentInfo&, const DocumentInfo&) = default;
};
json::Status read_json(json::Node n, DocumentInfo& out);
json::Ordered write_json(const DocumentInfo& info);

// The system prompt rendered as a template over current_date,
// detected_language, documents and conversation_started_date (and the
// extension context, whose entries also become top-level variables). A prompt
// without both "{{" and "}}" comes back unchanged. Failures: "jinja template
// error: ...", "jinja render error: ...".
std::expected<std::string, std::string> parse_jinja_template(std::string_view prompt, std::string_view current_date,
                                                             std::string_view language,
                                                             const std::vector<DocumentInfo>& documents,
                                                             std::string_view conversation_started_date,
                                                             const json::Value* extension_context);

// The built-in tools a request may use, by id: each tool whether it is among
// "accessibleBuiltinTools" of the extra options; empty (every tool offered)
// when they name none.
json::Value builtin_tool_switches(const std::optional<json::Value>& extra_options);

// A chat request's settings: the model's registered ones, the thread's
// model settings over them, the extra options over those, the token window
// cleaned, and (when the result is an object) "enabledBuiltinTools" set to
// `tool_switches`.
json::Value chat_request_settings(const json::Value& registered, const json::Value& thread_model_settings,
                                  const std::optional<json::Value>& extra_options, const json::Value& tool_switches);

// The language of the conversation by its English name: that of the
// thread's first message, or of the prompt when the thread has none.
std::string conversation_language(const db::chat::StoredThread& thread, std::string_view prompt);

// The thread's system prompt as a chat request sends it: rendered over the
// current date, the conversation's start date, `language`, the documents and
// the extension context; as written, with the failure logged, when the
// template fails.
std::string request_system_prompt(const db::chat::StoredThread& thread, std::string_view language,
                                  const std::vector<DocumentInfo>& documents, const json::Value* extension_context);

// The tagged files the thread holds, in tagged order, without repeats.
std::vector<std::string> validated_tagged_files(const db::chat::StoredThread& thread,
                                                const std::optional<DocumentRetrievalSettings>& settings);

// The one document of a dataset snapshot in the request options
// ("documentPath", else "documentName"); it need not be among the thread's files.
std::vector<std::string> extra_option_tagged_files(const db::chat::StoredThread& thread,
                                                   const std::optional<json::Value>& options);

// UTC, "%A, %d %B %Y %H:%M" with English names, e.g. "Thursday, 17 December
// 2026 20:41". None outside the calendar's range (years -262144 to 262143).
std::optional<std::string> format_chat_date(std::int64_t unix_seconds);

// The "stream_chat_command" body as a function of its inputs, so that tests
// can give it a document store of their own.
struct StreamChatRequest {
  std::string model_id;
  std::optional<json::Value> extra_options;
  db::chat::InterfaceThread thread;
  std::string prompt;
  std::optional<DocumentRetrievalSettings> with_documents;
  std::optional<std::string> stream_event_channel;
  // The answer's place among the model's answers, stops and unloads, taken
  // when the call arrived; none: taken when the call begins.
  std::shared_ptr<model_engine::AnswerOrder::Answer> place;
};

struct StreamChatServices {
  std::shared_ptr<model_engine::ModelEngine> engine;
  state::VectorDbSlot vector_db;
  // Told the thread and the vector-store slot of each answer; unset, nobody is.
  state::LastChatSlot last_chat;
  // Sends one event to the calling window.
  std::function<void(std::string_view, json::Ordered)> emit;
  // The document side of a filled vector-store slot; empty: the store's own.
  std::function<std::unique_ptr<ChatDocumentStore>(const vector_db::VectorDB&)> documents;
};

command_bindings::Answer run_stream_chat(StreamChatRequest request, const StreamChatServices& services);

command_bindings::Answer stream_chat_command(command_bindings::CommandContext& ctx, const command_bindings::Args& args);
command_bindings::Answer stop_generation(command_bindings::CommandContext& ctx, const command_bindings::Args& args);

}  // namespace olv::commands
