/*
 * Turns a table into column widths and rows of measured cells, all in points. Widths are settled
 * first, since a cell's width is the sum of the columns it spans and its paragraphs are laid out
 * within that width less the side margins. Heights then follow from the content: each cell is
 * measured, and the row takes the tallest. Paragraphs go through `layout_paragraph` with the
 * shared context, so cells are visited in document order to keep list numbers in sequence. Nested
 * tables recurse, and the first error ends the whole layout.
 */
#include "document-page-renderer/markdown_converters/dovrex/layout/table.h"

namespace olv::dovrex::layout {

LResult<TableBlock> layout_table(const oxml::CT_Tbl& table, LayoutContext& context, double available_width,
                                 int depth) {
  // Bounds the recursion: the outermost table has depth 0, so depth 63 is the last one accepted.
  if (depth >= 64) return layout_fail(LayoutError::layout, "tables are nested more than 64 deep");
  TableBlock block;
  const double w = available_width;
  if (table.grid && !table.grid->cols.empty()) {
    double total = 0;
    for (const auto& col : table.grid->cols) {
      // Grid widths are in twips, 20 to a point.
      block.column_widths.push_back(col.w / 20.0);
      total += col.w / 20.0;
    }
    // Scales the columns in proportion when their sum is more than a point off the available
    // width: 100 and 150 in a width of 500 become 200 and 300. A grid summing to almost nothing is
    // shared out evenly instead, which avoids dividing by zero.
    if (total > 0.01 && std::abs(total - w) > 1) {
      for (auto& c : block.column_widths) c *= w / total;
    } else if (total < 0.01) {
      for (auto& c : block.column_widths) c = w / static_cast<double>(block.column_widths.size());
    }
  } else {
    // Without a grid, the first row's spans give the column count: cells spanning 2 and 1 make
    // three equal columns. A table with no rows still gets one column.
    std::size_t count = 0;
    if (!table.rows.empty()) {
      for (const auto& cell : table.rows.front().cells) {
        count += cell.tc_pr && cell.tc_pr->grid_span ? *cell.tc_pr->grid_span : 1;
      }
    }
    count = std::max<std::size_t>(count, 1);
    block.column_widths.assign(count, w / static_cast<double>(count));
  }
  for (double c : block.column_widths) block.total_width += c;
  if (table.tbl_pr) {
    block.borders = table.tbl_pr->borders;
    // Only "dxa" indents, which are in twips, are used; with another type the indent stays 0.
    if (table.tbl_pr->ind && table.tbl_pr->ind->type == "dxa") block.indent = table.tbl_pr->ind->w.value_or(0) / 20.0;
  }
  // In points, 5.4 being 108 twips; a side the table doesn't set keeps its default.
  double margin_left = 5.4, margin_right = 5.4, margin_top = 0, margin_bottom = 0;
  if (table.tbl_pr && table.tbl_pr->cell_mar) {
    const auto& m = *table.tbl_pr->cell_mar;
    if (m.left) margin_left = *m.left / 20.0;
    if (m.right) margin_right = *m.right / 20.0;
    if (m.top) margin_top = *m.top / 20.0;
    if (m.bottom) margin_bottom = *m.bottom / 20.0;
  }

  for (std::size_t i = 0; i < table.rows.size(); ++i) {
    const oxml::CT_Row& row = table.rows[i];
    TableRow out;
    if (row.tr_pr && row.tr_pr->tbl_header) {
      out.is_header = true;
      block.header_rows.push_back(i);
    }
    std::size_t column = 0;
    double row_height = 0;
    for (const auto& tc : row.cells) {
      TableCell cell;
      // A span of 0 counts as 1, so that `column` moves on with every cell.
      cell.grid_span = tc.tc_pr && tc.tc_pr->grid_span ? std::max<std::uint32_t>(*tc.tc_pr->grid_span, 1) : 1;
      cell.grid_column = column;
      // Columns past the end of the grid add no width.
      for (std::size_t c = column; c < column + cell.grid_span && c < block.column_widths.size(); ++c) {
        cell.width += block.column_widths[c];
      }
      column += cell.grid_span;
      cell.margin_left = margin_left;
      cell.margin_top = margin_top;
      if (tc.tc_pr) {
        cell.merge_continue = tc.tc_pr->v_merge_continue;
        cell.borders = tc.tc_pr->borders;
        if (tc.tc_pr->shd && tc.tc_pr->shd->fill && *tc.tc_pr->shd->fill != "auto") {
          cell.shading = Color::from_hex(*tc.tc_pr->shd->fill);
        }
        cell.vertical_align = tc.tc_pr->v_align;
      }
      // A cell continuing a vertical merge is not laid out, so its paragraphs take no list
      // numbers; it still advances `column`, keeping later cells in place.
      if (!cell.merge_continue) {
        // Clamped so that margins wider than the cell give 0 and not a negative width.
        const double content_width = std::max(cell.width - margin_left - margin_right, 0.0);
        for (const auto& content : tc.content) {
          if (auto* p = std::get_if<oxml::CT_P>(&content.value)) {
            auto laid = layout_paragraph(*p, context, content_width);
            if (!laid) return std::unexpected(laid.error());
            cell.paragraphs.push_back(std::move(*laid));
          } else if (auto* nested = std::get_if<oxml::CT_Tbl>(&content.value)) {
            auto inner = layout_table(*nested, context, content_width, depth + 1);
            if (!inner) return std::unexpected(inner.error());
            // Flattens the nested table: its paragraphs move into this cell in row order, while
            // its borders, column widths and row heights are dropped.
            for (auto& inner_row : inner->rows) {
              for (auto& inner_cell : inner_row.cells) {
                if (inner_cell.merge_continue) continue;
                for (auto& p : inner_cell.paragraphs) cell.paragraphs.push_back(std::move(p));
              }
            }
          }
        }
      }
      double content_height = 0;
      for (const auto& p : cell.paragraphs) content_height += p.space_before + p.space_after + p.height();
      cell.height = margin_top + margin_bottom + content_height;
      cell.first_row = i == 0;
      cell.last_row = i + 1 == table.rows.size();
      row_height = std::max(row_height, cell.height);
      out.cells.push_back(std::move(cell));
    }
    // The stated height is a minimum here: 400 twips (20 points) leaves a row with 32 points of
    // content at 32.
    if (row.tr_pr && row.tr_pr->height) row_height = std::max(row_height, *row.tr_pr->height / 20.0);
    out.height = row_height;
    // Needs a second pass, as the row's height is known only once its last cell is measured.
    for (auto& cell : out.cells) cell.height = row_height;
    block.rows.push_back(std::move(out));
  }
  return block;
}

}  // namespace olv::dovrex::layout
