#pragma once

// Turning placed paragraphs, pictures, borders and table rows into
// positioned page elements.

#include <vector>

#include "document-page-renderer/markdown_converters/dovrex/layout/types.h"

namespace olv::dovrex::layout {

using Elements = std::vector<PositionedElement>;

// Lines [first, last) of the paragraph with its top at `top` below the
// geometry's top margin; the geometry's left margin is the origin.
void render_paragraph_lines(const ParagraphBlock& paragraph, std::size_t first, std::size_t last,
                            const PageGeometry& geometry, Elements& out, double top, bool with_pictures = true,
                            bool with_drop_cap = true);

void render_anchor_images(const ParagraphBlock& paragraph, const PageGeometry& geometry, Elements& out, bool behind,
                          double top);

void render_border_edges(const oxml::CT_BorderEdge& edge, Elements& out, double x1, double y1, double x2, double y2);

// Shading and borders of a paragraph placed whole at `top` (page coordinates).
void render_paragraph_frame(const ParagraphBlock& paragraph, const PageGeometry& geometry, Elements& out, double top);

void render_table_row(const TableRow& row, const PageGeometry& geometry,
                      const std::optional<oxml::CT_TblBorders>& table_borders, Elements& out, double x, double y);

}  // namespace olv::dovrex::layout
