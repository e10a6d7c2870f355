/*
 * Parses a results page and gathers links by trying container selectors in turn over one list of
 * the page's elements, then each link selector inside every matching container. Hrefs and texts
 * are copied into the result, so it does not depend on the parsed tree. Overlapping selectors can
 * yield the same link more than once.
 */
#include "src/document_worker/search_result_links.h"

#include <gumbo.h>

#include "platform/html/parse.h"
#include "src/document_worker/html_select.h"

namespace olv::document_worker {
namespace {

void text_of(const GumboNode* n, std::string& out) {
  // Iterative: result anchors hold little, but pages are outside input.
  std::vector<const GumboNode*> stack{n};
  while (!stack.empty()) {
    const GumboNode* at = stack.back();
    stack.pop_back();
    if (at->type == GUMBO_NODE_TEXT || at->type == GUMBO_NODE_WHITESPACE || at->type == GUMBO_NODE_CDATA) {
      out += at->v.text.text;
      continue;
    }
    if (at->type != GUMBO_NODE_ELEMENT && at->type != GUMBO_NODE_TEMPLATE) continue;
    const GumboVector& kids = at->v.element.children;
    // Reversed so that text comes out in reading order: "One <b>two</b> three" gives "One two
    // three".
    for (unsigned i = kids.length; i-- > 0;) stack.push_back(static_cast<const GumboNode*>(kids.data[i]));
  }
}

}  // namespace

std::optional<std::vector<PageLink>> parse_search_result_links(std::string_view html) {
  const html::Document doc = html::Document::parse(html);
  if (!doc.root()) return std::nullopt;
  static const char* kContainers[] = {"div.result", "div.web-result", "article.result", "div.result__body"};
  static const char* kLinks[] = {"a.result__a", "h2.result__title a", "a.result-link", "h2 a", "a"};
  std::vector<PageLink> links;
  const auto all = descendants(doc.root());
  for (const char* container_text : kContainers) {
    Selector container(container_text);
    for (const GumboNode* box : all) {
      if (!container.matches(box)) continue;
      for (const char* link_text : kLinks) {
        // An anchor a.result__a inside h2.result__title matches four of the patterns and is added
        // four times. If the first match has no href, the pattern gives nothing for this
        // container.
        const GumboNode* a = select_first(box, Selector(link_text));
        if (!a) continue;
        const GumboAttribute* href = gumbo_get_attribute(&a->v.element.attributes, "href");
        if (!href) continue;
        PageLink link{href->value, {}};
        text_of(a, link.text);
        links.push_back(std::move(link));
        if (links.size() == kMaxPageLinks) return links;
      }
    }
  }
  return links;
}

}  // namespace olv::document_worker
