#pragma once

// Column widths, cell content and row heights of one table.

#include "document-page-renderer/markdown_converters/dovrex/layout/paragraph.h"

namespace olv::dovrex::layout {

// Nested tables come out as their cells' paragraphs; nesting deeper than 64
// fails with a layout error.
LResult<TableBlock> layout_table(const oxml::CT_Tbl& table, LayoutContext& context, double available_width,
                                 int depth = 0);

}  // namespace olv::dovrex::layout
