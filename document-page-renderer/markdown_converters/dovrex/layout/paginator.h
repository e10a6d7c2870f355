#pragma once

// Distributing laid-out blocks over pages: page breaks, widow control,
// keep-with-next, footnote reserve, floats and repeated header rows.

#include <functional>
#include <utility>
#include <vector>

#include "document-page-renderer/markdown_converters/dovrex/layout/fonts.h"
#include "document-page-renderer/markdown_converters/dovrex/layout/types.h"

namespace olv::dovrex::layout {

struct Pagination {
  std::vector<PageFrame> pages;
  std::vector<OutlineEntry> outline;
};

// Takes each page as it is finished.
using PageSink = std::function<void(PageFrame&& page)>;

// The blocks of one section in order, as pagination asks for them: a source
// may lay a block out only when it is first needed and drop it once placed.
class BlockSource {
 public:
  virtual ~BlockSource() = default;
  // Block `i` of the section; null past the last one.
  virtual const LayoutBlock* at(std::size_t i) = 0;
  // The blocks before `i` are placed and no longer read.
  virtual void release_before(std::size_t i) = 0;
};

struct SectionPages {
  std::vector<OutlineEntry> outline;
  std::uint32_t pages = 0;
};

// One section's pages (its blocks from `blocks`, the rest from `section`)
// handed to `sink` as they are finished and kept nowhere, numbered on after
// the `pages_before` pages of the sections before; the outline's page
// indexes count those pages too.
SectionPages paginate_section(const Section& section, BlockSource& blocks, const FontManager& fonts,
                              std::uint32_t pages_before, const PageSink& sink);

Pagination paginate_sections(const std::vector<Section>& sections, const FontManager& fonts);
Pagination paginate(const Section& section, const FontManager& fonts);

// A copy of the paragraph with its lines re-broken around the floats; `top`
// is the paragraph's top below the top margin.
ParagraphBlock relayout_paragraph_for_page(const ParagraphBlock& paragraph, const std::vector<AnchoredImage>& floats,
                                           const PageGeometry& geometry, const FontManager& fonts, double top);

}  // namespace olv::dovrex::layout
