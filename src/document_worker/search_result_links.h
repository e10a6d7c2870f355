#pragma once

// The links of a search engine's results page, as the web search reads them:
// in each result container, the first link of each link pattern that has an
// href, with the link's text, in the order the containers and patterns are
// tried. The page is outside input: a document worker runs this, and the
// web search asks for it through client.h.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace olv::document_worker {

struct PageLink {
  std::string href;
  std::string text;  // as the page has it, untrimmed

  bool operator==(const PageLink&) const = default;
};

// At most this many: ample for the results a search keeps, and a page of a
// million links costs no more than this.
inline constexpr std::size_t kMaxPageLinks = 10000;

// Nothing when the parser gives no tree.
std::optional<std::vector<PageLink>> parse_search_result_links(std::string_view html);

}  // namespace olv::document_worker
