#pragma once

// The document side of one chat request: the document list the system prompt
// sees, the tagged documents, their chunks ranked against the prompt, the
// chunks that fit into the context window, the prompt rewritten around them,
// and the sources of the final token event. Nothing is kept between calls.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/node.h"
#include "src/commands/stream_chat_command.h"
#include "src/db/chat/message.h"
#include "src/model_engine/olv_llm.h"
#include "src/vector_db/chat_document_store.h"

namespace olv::commands {

// The store seam lives on the vector-store side, where the document tools
// reach it too.
using vector_db::ChatDocumentStore;
using vector_db::RetrievedChunk;
using vector_db::vector_store_documents;

// An error value of the chat call: an object or a JSON string.
using ChatError = json::Value;

// One entry per file in the thread's order; 0 chunks without a store or when
// a count fails.
std::vector<DocumentInfo> build_document_list(const std::vector<std::string>& files, ChatDocumentStore* store);

// In dataset chat mode the snapshot's document alone; otherwise the tagged
// files the thread holds, then the snapshot's document unless already there.
std::vector<std::string> select_tagged_files(const db::chat::StoredThread& thread,
                                             const std::optional<DocumentRetrievalSettings>& with_documents,
                                             const std::optional<json::Value>& extra_options, bool dataset_chat_mode);

// Every chunk of the tagged files, highest similarity first (stable). No
// tagged files: none, store or not.
std::expected<std::vector<RetrievedChunk>, ChatError> retrieve_tagged_chunks(ChatDocumentStore* store,
                                                                             std::string_view prompt,
                                                                             const std::vector<std::string>& tagged);

// Accepts chunks in their order while the request's estimate (its messages
// and what it sends beside them), a reserve of a quarter of the context (at
// least 4096 tokens) and the chunks fit into the context; stops at the first
// that does not. The accepted ones come back ordered by seq (stable).
std::expected<std::vector<RetrievedChunk>, ChatError> fit_chunks_to_context(model_engine::OlvLlm& llm,
                                                                            std::vector<RetrievedChunk> chunks,
                                                                            std::uint32_t context_size,
                                                                            std::uint32_t thread_estimate);

// The token reserve kept free of chunks for a context size: a quarter of it,
// at least 4096 tokens, at most half of it.
std::uint32_t context_reserve(std::uint32_t context_size);

// The prompt wrapped in the template "chat" with the chunks as context.
std::expected<std::string, ChatError> render_context_prompt(std::string_view language,
                                                            const std::vector<RetrievedChunk>& chunks,
                                                            std::string_view prompt);

// {"file", "content"} per chunk, in order.
std::vector<db::chat::Source> chunk_sources(const std::vector<RetrievedChunk>& chunks);

}  // namespace olv::commands
