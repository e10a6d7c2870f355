#pragma once

// The web_search tool: the search engine's HTML results page first, its
// instant-answer API when that yields nothing.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/url/url.h"
#include "src/model_engine/llm/tool.h"

namespace olv::model_engine::model_tools {

inline constexpr std::string_view kWebSearchName = "web_search";
// A search answers at most this many results, and reads at most this much of
// each answer of the engine.
inline constexpr std::size_t kMaxSearchResults = 50;
inline constexpr std::uint64_t kMaxSearchBody = std::uint64_t{64} << 20;

// Where the search goes: whole origins, scheme included. OLV_SEARCH_WEB_URL
// and OLV_SEARCH_API_URL override the engine's public HTTPS hosts.
struct SearchEndpoints {
  std::string web_origin;
  std::string api_origin;
  std::chrono::milliseconds timeout{30000};  // per request

  static SearchEndpoints from_env();
};

using SearchResults = std::vector<std::pair<std::string, url::Url>>;

// The token abandons the search: its request's connection closes and the
// call fails.
std::expected<SearchResults, std::string> web_search(std::string_view query, const SearchEndpoints& endpoints,
                                                     const runtime::CancellationToken& token = {});
std::expected<SearchResults, std::string> scrape_duckduckgo_html(std::string_view query,
                                                                 const SearchEndpoints& endpoints,
                                                                 const runtime::CancellationToken& token = {});
// Unwraps the engine's redirect links ("/l/?uddg=<target>&..."); anything else
// comes back unchanged.
std::string clean_duckduckgo_url(std::string_view url);
// [["title","url"],...] without spaces.
std::string results_json(const SearchResults& results);

std::shared_ptr<llm::Tool> make_web_search_tool(SearchEndpoints endpoints);

}  // namespace olv::model_engine::model_tools
