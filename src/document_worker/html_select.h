#pragma once

// Just enough CSS selection for the search results page: compound selectors
// of a tag and at most one class ("div.result"), joined by descendant
// combinators ("h2.result__title a").

#include <string_view>
#include <vector>

struct GumboInternalNode;

namespace olv::document_worker {

class Selector {
 public:
  explicit Selector(std::string_view text);
  bool matches(const GumboInternalNode* element) const;

 private:
  struct Compound {
    std::string_view tag;
    std::string_view klass;  // empty: any
  };
  bool matches_compound(const GumboInternalNode* element, const Compound& c) const;
  std::vector<Compound> parts_;
};

// Every element under `root` (itself excluded) in document order.
std::vector<const GumboInternalNode*> descendants(const GumboInternalNode* root);
// The first element below `root` matching the selector, or null.
const GumboInternalNode* select_first(const GumboInternalNode* root, const Selector& selector);

}  // namespace olv::document_worker
