#pragma once

// Filling a paragraph's inline items into lines at Unicode line-break
// opportunities, with tabs, leaders, explicit breaks and line spacing.

#include <vector>

#include "document-page-renderer/markdown_converters/dovrex/layout/fonts.h"
#include "document-page-renderer/markdown_converters/dovrex/layout/types.h"

namespace olv::dovrex::layout {

// Never fails: a leader that cannot be made is left out.
std::vector<LayoutLine> break_into_lines(const std::vector<InlineItem>& items, const LineBreakParams& params,
                                         const FontManager& fonts);

// A line's height from its ascent + descent under the paragraph's spacing rule.
double line_height(double ascent, double descent, const LineBreakParams& params);

}  // namespace olv::dovrex::layout
