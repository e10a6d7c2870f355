/*
 * Splits a selector's text into compounds once, then tests gumbo nodes against them, starting from
 * the last compound and climbing the parent links for the earlier ones. Candidates come from a
 * walk with its own stack that yields them in document order, so the first match is the earliest
 * in the page. A Selector holds views into the text it was built from, so that text must outlive
 * it.
 */
#include "src/document_worker/html_select.h"

#include <gumbo.h>

#include <cstring>
#include <string>

namespace olv::document_worker {
namespace {

// Compares whole names between whitespace: in "result result__body" the name "result" is found,
// while "result__" is not.
bool has_class(const GumboElement& e, std::string_view klass) {
  const GumboAttribute* a = gumbo_get_attribute(&e.attributes, "class");
  if (!a) return false;
  std::string_view list = a->value;
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && std::strchr(" \t\n\r\f", list[i])) ++i;
    std::size_t j = i;
    while (j < list.size() && !std::strchr(" \t\n\r\f", list[j])) ++j;
    if (j > i && list.substr(i, j - i) == klass) return true;
    i = j;
  }
  return false;
}

std::string_view tag_name(const GumboNode* n) {
  if (n->v.element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(n->v.element.tag);
  return {};
}

}  // namespace

Selector::Selector(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    std::size_t j = i;
    while (j < text.size() && text[j] != ' ') ++j;
    if (j > i) {
      std::string_view part = text.substr(i, j - i);
      std::size_t dot = part.find('.');
      // "h2.result__title a" becomes {h2, result__title} and {a, empty}. A part such as ".x" has
      // an empty tag, which leaves the tag open.
      parts_.push_back(dot == std::string_view::npos ? Compound{part, {}}
                                                     : Compound{part.substr(0, dot), part.substr(dot + 1)});
    }
    i = j;
  }
}

bool Selector::matches_compound(const GumboNode* n, const Compound& c) const {
  if (n->type != GUMBO_NODE_ELEMENT) return false;
  if (!c.tag.empty() && tag_name(n) != c.tag) return false;
  return c.klass.empty() || has_class(n->v.element, c.klass);
}

bool Selector::matches(const GumboNode* n) const {
  if (parts_.empty() || !matches_compound(n, parts_.back())) return false;
  // Each earlier compound must match some ancestor, nearest first.
  const GumboNode* at = n->parent;
  // Taking the nearest match leaves the most ancestors for the compounds still to be placed, so no
  // backtracking is needed. The climb goes on past the root of a search.
  for (std::size_t k = parts_.size() - 1; k-- > 0;) {
    while (at && !matches_compound(at, parts_[k])) at = at->parent;
    if (!at) return false;
    at = at->parent;
  }
  return true;
}

std::vector<const GumboNode*> descendants(const GumboNode* root) {
  std::vector<const GumboNode*> out;
  std::vector<const GumboNode*> stack;
  auto push_children = [&stack](const GumboNode* n) {
    const GumboVector* kids = n->type == GUMBO_NODE_DOCUMENT ? &n->v.document.children : &n->v.element.children;
    // Pushed last to first, so that the first child is popped first.
    for (unsigned i = kids->length; i-- > 0;) {
      auto* k = static_cast<const GumboNode*>(kids->data[i]);
      if (k->type == GUMBO_NODE_ELEMENT || k->type == GUMBO_NODE_TEMPLATE) stack.push_back(k);
    }
  };
  push_children(root);
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    out.push_back(n);
    push_children(n);
  }
  return out;
}

const GumboNode* select_first(const GumboNode* root, const Selector& selector) {
  for (const GumboNode* n : descendants(root))
    if (selector.matches(n)) return n;
  return nullptr;
}

}  // namespace olv::document_worker
