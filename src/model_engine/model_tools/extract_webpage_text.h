#pragma once

// The extract_webpage_text tool: one GET of the page, its HTML as markdown.

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "src/model_engine/llm/tool.h"
#include "src/vector_db/document_services.h"

namespace olv::model_engine::model_tools {

inline constexpr std::string_view kExtractWebpageTextName = "extract_webpage_text";

inline constexpr std::string_view kPageUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
    "Safari/537.36";

struct PageFetchOptions {
  std::chrono::milliseconds timeout{30000};  // the whole request, body included
  // The application's HTML converter; empty: the one of this process.
  vector_db::ConvertText convert_html;
};

// The token abandons the request: the connection closes and the call fails.
std::expected<std::string, std::string> extract_webpage_text(std::string_view url,
                                                             const PageFetchOptions& options = {},
                                                             const runtime::CancellationToken& token = {});

std::shared_ptr<llm::Tool> make_extract_webpage_text_tool(PageFetchOptions options = {});

// The result of both page tools: the markdown as a JSON string literal.
std::string markdown_result(const std::string& markdown);

}  // namespace olv::model_engine::model_tools
