#pragma once

// The search_documents tool: the chunks of the thread's documents (or of the
// named ones) most similar to a query, best first.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/read.h"
#include "src/model_engine/llm/tool.h"
#include "src/model_engine/model_tools/document_access.h"

namespace olv::model_engine::model_tools {

inline constexpr std::string_view kSearchDocumentsName = "search_documents";
inline constexpr std::uint8_t kDefaultMaxChunks = 5;

struct SearchDocumentsParameters {
  std::string query;
  std::optional<std::vector<std::string>> document_names;  // none: the thread's files
  std::optional<std::uint8_t> max_chunks;                   // none: 5
};
json::Status read_json(json::Node n, SearchDocumentsParameters& out);

struct SearchResult {
  std::string file_name;
  std::string content;
  float similarity = 0;
  std::uint32_t seq = 0;

  friend bool operator==(const SearchResult&, const SearchResult&) = default;
};

// [{"file_name":...,"content":...,"similarity":...,"seq":...},...]
std::string search_results_json(const std::vector<SearchResult>& results);

std::expected<std::vector<SearchResult>, llm::ToolError> search_documents(const SearchDocumentsParameters& params,
                                                                          const DocumentAccess& access);
// The plain operation the extension host calls (process-wide cells).
std::expected<std::vector<SearchResult>, llm::ToolError> search_documents(const SearchDocumentsParameters& params);

class SearchDocuments final : public llm::Tool {
 public:
  explicit SearchDocuments(std::unique_ptr<DocumentAccess> access) : access_(std::move(access)) {}
  std::string name() const override { return std::string(kSearchDocumentsName); }
  llm::ToolDefinition definition() const override;
  std::expected<std::string, llm::ToolError> call(std::string_view arguments,
                                                  const runtime::CancellationToken& token) override;

 private:
  std::unique_ptr<DocumentAccess> access_;
};

}  // namespace olv::model_engine::model_tools
