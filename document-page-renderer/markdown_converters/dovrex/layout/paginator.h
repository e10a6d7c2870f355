#pragma once

// Distributing laid-out blocks over pages: page breaks, widow control,
// keep-with-next, footnote reserve, floats and repeated header rows.

#include <utility>
#include <vector>

#include "document-page-renderer/markdown_converters/dovrex/layout/fonts.h"
#include "document-page-renderer/markdown_converters/dovrex/layout/types.h"

namespace olv::dovrex::layout {

struct Pagination {
  std::vector<PageFrame> pages;
  std::vector<OutlineEntry> outline;
};

Pagination paginate_sections(const std::vector<Section>& sections, const FontManager& fonts);
Pagination paginate(const Section& section, const FontManager& fonts);

// A copy of the paragraph with its lines re-broken around the floats; `top`
// is the paragraph's top below the top margin.
ParagraphBlock relayout_paragraph_for_page(const ParagraphBlock& paragraph, const std::vector<AnchoredImage>& floats,
                                           const PageGeometry& geometry, const FontManager& fonts, double top);

}  // namespace olv::dovrex::layout
