#pragma once

// The read_document tool: the stored chunks of one of the thread's documents
// in seq order, all of them or a "start-len" range.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/fields.h"
#include "src/model_engine/llm/tool.h"
#include "src/model_engine/model_tools/document_access.h"
#include "src/vector_db/chat_document_store.h"

namespace olv::model_engine::model_tools {

inline constexpr std::string_view kReadDocumentName = "read_document";

struct ReadDocumentParameters {
  std::string document_name;
  std::optional<std::string> chunk_range;  // none: every chunk

  static constexpr json::Form kJsonForm{.name = "ReadDocumentParameters"};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("document_name", r.document_name);
    f("chunk_range", r.chunk_range);
  }
};
json::Status read_json(json::Node n, ReadDocumentParameters& out);
json::Ordered write_json(const ReadDocumentParameters& params);

struct DocumentChunk {
  std::string file_name;
  std::string content;
  std::uint32_t seq = 0;

  friend bool operator==(const DocumentChunk&, const DocumentChunk&) = default;
};

// [{"file_name":...,"content":...,"seq":...},...], each chunk under the one
// file name.
std::string chunks_json(std::string_view file_name, std::span<const vector_db::DocumentChunkRow* const> chunks);

// "start-len": two unsigned 32-bit decimal numbers (digits, an optional
// leading "+").
struct ChunkRange {
  std::uint32_t start = 0;
  std::uint32_t length = 0;
};
std::expected<ChunkRange, std::string> parse_chunk_range(std::string_view text);

// Through `access`; failures carry the tool's message.
std::expected<std::vector<DocumentChunk>, llm::ToolError> read_document(const ReadDocumentParameters& params,
                                                                        const DocumentAccess& access);
// The plain operation the extension host calls: the thread and the store are
// the ones the last chat answered with (last_chat_access).
std::expected<std::vector<DocumentChunk>, llm::ToolError> read_document(const ReadDocumentParameters& params,
                                                                        const state::AppState& state);

llm::ToolDefinition read_document_definition();
// The tool's call: arguments read, the operation run, its list as JSON text.
std::expected<std::string, llm::ToolError> read_document_call(std::string_view arguments,
                                                              const DocumentAccess& access);

}  // namespace olv::model_engine::model_tools
