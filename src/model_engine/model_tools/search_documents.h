#pragma once

// The search_documents tool: the chunks of the thread's documents (or of the
// named ones) most similar to a query, best first.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/fields.h"
#include "src/model_engine/llm/tool.h"
#include "src/model_engine/model_tools/document_access.h"

namespace olv::model_engine::model_tools {

inline constexpr std::string_view kSearchDocumentsName = "search_documents";
inline constexpr std::uint8_t kDefaultMaxChunks = 5;

struct SearchDocumentsParameters {
  std::string query;
  std::optional<std::vector<std::string>> document_names;  // none: the thread's files
  std::optional<std::uint8_t> max_chunks;                   // none: 5

  static constexpr json::Form kJsonForm{.name = "SearchDocumentsParameters"};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("query", r.query);
    f("document_names", r.document_names);
    f("max_chunks", r.max_chunks);
  }
};
json::Status read_json(json::Node n, SearchDocumentsParameters& out);
json::Ordered write_json(const SearchDocumentsParameters& params);

struct SearchResult {
  std::string file_name;
  std::string content;
  float similarity = 0;
  std::uint32_t seq = 0;

  static constexpr json::Form kJsonForm{.name = "SearchResult"};
json::Status read_json(json::Node n, SearchResult& out);
json::Ordered write_json(const SearchResult& result);
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("file_name", r.file_name);
    f("content", r.content);
    f("similarity", r.similarity);
    f("seq", r.seq);
  }

  friend bool operator==(const SearchResult&, const SearchResult&) = default;
};

// [{"file_name":...,"content":...,"similarity":...,"seq":...},...]
std::string search_results_json(const std::vector<SearchResult>& results);

std::expected<std::vector<SearchResult>, llm::ToolError> search_documents(const SearchDocumentsParameters& params,
                                                                          const DocumentAccess& access);
// The plain operation the extension host calls (last_chat_access).
std::expected<std::vector<SearchResult>, llm::ToolError> search_documents(const SearchDocumentsParameters& params,
                                                                          const state::AppState& state);

llm::ToolDefinition search_documents_definition();
// The tool's call: arguments read, the operation run, its list as JSON text.
std::expected<std::string, llm::ToolError> search_documents_call(std::string_view arguments,
                                                                 const DocumentAccess& access);

}  // namespace olv::model_engine::model_tools
