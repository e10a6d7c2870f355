#pragma once

// The browse_and_extract tool: the page loaded in a headless Chromium of its
// own, its HTML after the scripts ran, as markdown.

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "src/model_engine/llm/tool.h"
#include "src/vector_db/document_services.h"

namespace olv::model_engine::model_tools {

inline constexpr std::string_view kBrowseAndExtractName = "browse_and_extract";

struct BrowseOptions {
  std::chrono::milliseconds page_load_timeout{20000};
  std::chrono::milliseconds poll_interval{100};
  std::chrono::milliseconds idle_timeout{30000};  // any one wait for the browser
  // The application's HTML converter; empty: the one of this process.
  vector_db::ConvertText convert_html;
};

// The browser to start: OLV_BROWSER when set, else the first Chromium-family
// name found on PATH; empty when there is none.
std::string find_browser_executable();

// Blocks while the browser works; run it on a worker that may block. The
// token abandons the call: the step it is in ends and the browser is killed.
std::expected<std::string, std::string> browse_and_extract(std::string_view url, const BrowseOptions& options = {},
                                                           const runtime::CancellationToken& token = {});

std::shared_ptr<llm::Tool> make_browse_and_extract_tool(BrowseOptions options = {});

}  // namespace olv::model_engine::model_tools
