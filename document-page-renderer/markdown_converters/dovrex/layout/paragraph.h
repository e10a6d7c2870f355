#pragma once

// Measuring one paragraph: effective properties, shaped runs, list marker,
// pictures, note references, then its lines.

#include <set>

#include "document-page-renderer/markdown_converters/dovrex/facade/document.h"
#include "document-page-renderer/markdown_converters/dovrex/facade/numbering.h"
#include "document-page-renderer/markdown_converters/dovrex/facade/styles.h"
#include "document-page-renderer/markdown_converters/dovrex/layout/fonts.h"
#include "document-page-renderer/markdown_converters/dovrex/layout/types.h"

namespace olv::dovrex::layout {

// What every paragraph layout of one layout call shares.
struct LayoutContext {
  const LayoutInput& input;
  FontManager& fonts;
  NumberingState& numbering;
  // Notes being measured: a note reached again while it is measured counts 0.
  std::set<std::int32_t> notes_in_progress;
  // The input's style sheet, indexed once for all paragraphs.
  StyleSheet styles{input.styles};
};

LResult<ParagraphBlock> layout_paragraph(const oxml::CT_P& paragraph, LayoutContext& context, double available_width);

// Whether laying the paragraph out takes a list number (its effective
// properties name a numbering and the document has numbering definitions).
bool takes_list_number(const oxml::CT_P& paragraph, const LayoutContext& context);

// For a PNG whose pixels decode: the right edge of the columns holding a
// pixel with alpha >= 32 and the width from the first such column to the
// right edge, in points over `width`; otherwise both equal `width`.
std::pair<double, double> opaque_extents(const ImageData* image, double width);

}  // namespace olv::dovrex::layout
