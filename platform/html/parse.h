#pragma once

// HTML parsed with bounds that hold whatever the page: the element tree is
// at most `max_depth` deep and holds at most `max_elements` elements, and no
// list of parse errors is kept. Start tags past either bound are left out
// with their end tags, so their text stays, flattened into the element at
// the bound. The tree is gumbo's; this header does not pull gumbo in.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

struct GumboInternalOutput;
struct GumboInternalNode;

namespace olv::html {

struct Limits {
  std::size_t max_depth = 256;
  std::size_t max_elements = 1'000'000;
  std::size_t max_attributes = 1'000'000;
};

// The markup with every start tag past the limits (and the end tag that
// closes it) removed; everything else as it was. Element nesting is counted
// as the HTML tree builder would nest the tags, erring deeper: tags that
// close others implicitly (p, li, td, ...) do so here too, and formatting
// elements (b, i, a, ...) count until their own end tag, since the tree
// builder opens them again after a block closes them.
std::string limit_nesting(std::string_view html, const Limits& limits = {});

class Document {
 public:
  // Never fails: any bytes give a document.
  static Document parse(std::string_view html, const Limits& limits = {});

  Document(Document&& other) noexcept;
  Document& operator=(Document&& other) noexcept;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  ~Document();

  // The document node.
  const GumboInternalNode* root() const;

 private:
  Document() = default;
  std::unique_ptr<std::string> markup_;  // the tree points into it
  GumboInternalOutput* output_ = nullptr;
};

}  // namespace olv::html
