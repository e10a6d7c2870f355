/*
 * Fills pages with a section's blocks from top to bottom, while Pager holds the page being built.
 * paginate_section pulls blocks in order and gives each to place_table or place_paragraph, which
 * draw at the cursor and call finish_page when room runs out. finish_page adds header and footer,
 * hands the page to the sink and resets the page's state. A paragraph is first re-broken around
 * floats, since that decides its height and so where it splits; render_para_split and place_rest
 * then call each other until its lines are used up.
 */
#include "document-page-renderer/markdown_converters/dovrex/layout/paginator.h"

#include <algorithm>

#include "document-page-renderer/markdown_converters/dovrex/layout/draw.h"
#include "document-page-renderer/markdown_converters/dovrex/layout/line_break.h"

namespace olv::dovrex::layout {
namespace {

// Covers lines [first, last), cut off at the line count. The paragraph's top offset and spacing
// are not in the sum, so callers add them.
double lines_height(const ParagraphBlock& p, std::size_t first, std::size_t last) {
  double h = 0;
  for (std::size_t i = first; i < last && i < p.lines.size(); ++i) h += p.lines[i].height;
  return h;
}

// Leading lines (from `first`) whose summed height stays within `room`.
std::size_t lines_fitting(const ParagraphBlock& p, std::size_t first, double room) {
  double h = 0;
  std::size_t k = 0;
  for (std::size_t i = first; i < p.lines.size(); ++i) {
    h += p.lines[i].height;
    // A line that exactly fills the room still counts: lines of 12 in a room of 24 give 2, in a
    // room of 23 they give 1. A result of 0 means even the first line is too tall.
    if (h > room) break;
    ++k;
  }
  return k;
}

// paginate_section fills the first five members by position, so their order matters, and the
// referenced objects must outlive the pager.
struct Pager {
  const Section& section;  // geometry, header and footer: the blocks come from `blocks`
  BlockSource& blocks;
  const FontManager& fonts;
  const PageSink& sink;
  std::uint32_t pages_before = 0;  // of the sections before
  std::uint32_t pages = 0;         // finished in this section
  Elements elements;
  std::vector<OutlineEntry> outline;
  // Ids whose heights are already in `note_reserve`, so a note cited again on the same page takes
  // no more room.
  std::vector<std::int32_t> page_notes;
  std::vector<AnchoredImage> page_floats;
  // Distance below the top margin where the next block starts; 0 is the top of the page.
  double cursor = 0;
  std::uint32_t page_number = 1;
  double usable_height = 0;
  double note_reserve = 0;
  // Finishing a page gains room only if something is on it. Without this flag a block too tall for
  // an empty page would be moved on again and again.
  bool has_content = false;
  bool first_page = true;

  const PageGeometry& geometry() const { return section.geometry; }

  void finish_page() {
    const PageGeometry& g = geometry();
    Elements header, footer;
    if (section.header_footer) {
      const auto& hf = *section.header_footer;
      const bool first = first_page && section.title_page;
      const auto& head = first ? hf.first_header : hf.default_header;
      const auto& foot = first ? hf.first_footer : hf.default_footer;
      // Header and footer positions count from the page's top edge, so they are drawn with a top
      // margin of 0.
      PageGeometry at_top = g;
      at_top.margin_top = 0;
      double y = g.header_distance;
      for (const auto& p : head) {
        render_paragraph_lines(p, 0, p.lines.size(), at_top, header, y);
        y += p.height();
      }
      double total = 0;
      for (const auto& p : foot) total += p.height();
      // The footer ends `footer_distance` above the bottom edge: with a page height of 792, a
      // distance of 36 and 24 of text it starts at 732.
      y = g.page_height - g.footer_distance - total;
      for (const auto& p : foot) {
        render_paragraph_lines(p, 0, p.lines.size(), at_top, footer, y);
        y += p.height();
      }
    }
    PageFrame frame;
    frame.page_number = pages_before + page_number;
    frame.width = g.page_width;
    frame.height = g.page_height;
    frame.elements = std::move(header);
    for (auto& e : elements) frame.elements.push_back(std::move(e));
    for (auto& e : footer) frame.elements.push_back(std::move(e));
    ++pages;
    sink(std::move(frame));
    elements.clear();
    // Callers that carry a paragraph or table over to the next page rely on the cursor being 0 on
    // return.
    cursor = 0;
    ++page_number;
    has_content = false;
    first_page = false;
    page_notes.clear();
    note_reserve = 0;
    page_floats.clear();
  }

  // Only measures; reserve_footnotes books the result. The extra 6 is charged once, with the
  // page's first notes: notes of 10 and 20 add 36 to a page without notes and 30 to one that has
  // others.
  double additional_footnote_height(const ParagraphBlock& p) const {
    double h = 0;
    bool any = false;
    for (const auto& [id, height] : p.note_heights) {
      if (std::find(page_notes.begin(), page_notes.end(), id) != page_notes.end()) continue;
      h += height;
      any = true;
    }
    if (any && note_reserve == 0) h += 6;
    return h;
  }

  // Must run before the page is finished, because finish_page clears the reserve. The height is
  // taken before the ids are added, since a known id counts nothing.
  void reserve_footnotes(const ParagraphBlock& p) {
    const double h = additional_footnote_height(p);
    if (h <= 0) return;
    note_reserve += h;
    for (const auto& [id, height] : p.note_heights) {
      if (std::find(page_notes.begin(), page_notes.end(), id) == page_notes.end()) page_notes.push_back(id);
    }
  }

  // Draws lines [first, last) at the cursor.
  void draw_lines(const ParagraphBlock& p, std::size_t first, std::size_t last, bool decorations) {
    ParagraphBlock view;
    const ParagraphBlock* source = &p;
    if (first != 0) {
      view = p;
      view.lines.assign(p.lines.begin() + static_cast<std::ptrdiff_t>(first), p.lines.end());
      view.top_offset = 0;
      source = &view;
      last -= first;
      first = 0;
    }
    render_paragraph_lines(*source, first, last, geometry(), elements, cursor, decorations, decorations);
  }

  // Index after the first line ending with a hard page break, within [first, last).
  static std::size_t hard_break_end(const ParagraphBlock& p, std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last && i < p.lines.size(); ++i) {
      // A break on the paragraph's last line gives `last`, as no lines would be left for another
      // page.
      if (p.lines[i].page_break_after && i + 1 < p.lines.size()) return i + 1;
    }
    return last;
  }

  void render_para_split(const ParagraphBlock& p, std::size_t k, double space, std::size_t from = 0) {
    cursor += space;
    draw_lines(p, from, from + k, from == 0);
    has_content = true;
    finish_page();
    place_rest(p, from + k);
  }

  // Lines from `from` on, at the top of a new page.
  void place_rest(const ParagraphBlock& p, std::size_t from) {
    // Expects a freshly finished page, so heights are compared with the full usable height. With
    // 600 usable, 100 lines of 12 left over give 50 here and 50 on the next page.
    if (from >= p.lines.size()) return;
    std::size_t end = hard_break_end(p, from, p.lines.size());
    const double h = lines_height(p, from, end);
    if (h > usable_height) {
      const std::size_t k = lines_fitting(p, from, usable_height);
      // Not even one line fits a whole page, so another page would not help and the lines are
      // drawn here regardless.
      if (k == 0) {
        draw_lines(p, from, end, false);
        cursor = h;
        has_content = true;
        if (end < p.lines.size()) {
          finish_page();
          place_rest(p, end);
        }
        return;
      }
      render_para_split(p, k, 0, from);
      return;
    }
    draw_lines(p, from, end, false);
    has_content = true;
    if (end < p.lines.size()) {
      cursor = h;
      finish_page();
      place_rest(p, end);
      return;
    }
    cursor = h + p.space_after;
  }

  // `index` is the block's place in the source, needed to look ahead. A retry on a new page starts
  // again from the untouched `block`, because its lines depend on the floats and position of the
  // page it lands on.
  void place_paragraph(const ParagraphBlock& block, std::size_t index, int attempts = 0) {
    const double s = cursor;
    const double sb = s > 0 ? block.space_before : 0;

    // Floats to avoid.
    std::vector<AnchoredImage> floats = page_floats;
    // Pictures anchored in later paragraphs can reach up beside this one, so blocks are added to
    // the estimate for as long as they would still fit this page, and their floats are collected.
    floats.insert(floats.end(), block.anchored_images.begin(), block.anchored_images.end());
    double estimate = s + block.space_after + block.height() + sb;
    const double limit = usable_height - note_reserve;
    for (std::size_t j = index + 1; estimate <= limit; ++j) {
      const LayoutBlock* following = blocks.at(j);
      if (!following) break;
      if (auto* table = std::get_if<TableBlock>(following)) {
        for (const auto& row : table->rows) estimate += row.height;
        if (estimate > limit) break;
        continue;
      }
      const auto& next = std::get<ParagraphBlock>(*following);
      if (next.page_break_before) break;
      estimate += next.space_after;
      if (estimate > 0) estimate += next.space_before;
      estimate += next.height();
      if (estimate > limit) break;
      floats.insert(floats.end(), next.anchored_images.begin(), next.anchored_images.end());
    }

    // The paragraph laid out around the floats it must avoid.
    ParagraphBlock b = relayout_paragraph_for_page(block, floats, geometry(), fonts, s + sb);

    // A hard page break inside the paragraph: the lines up to it end this page.
    const std::size_t hard_end = hard_break_end(b, 0, b.lines.size());

    // The room left on the page for it, its footnotes included.
    const double n = additional_footnote_height(b);
    // `n` is taken off here because the paragraph's own notes are not reserved yet.
    const double avail = usable_height - note_reserve - n - cursor;
    const double head_height = b.top_offset + lines_height(b, 0, hard_end);
    const double need = sb + head_height;
    const bool may_retry = attempts < 2;

    if (need > avail && has_content) {
      // Paragraphs that keep their lines together, or have fewer than three lines before a hard
      // break, move to the next page whole.
      if (b.keep_lines || hard_end < 3) {
        if (may_retry) {
          finish_page();
          place_paragraph(block, index, attempts + 1);
          return;
        }
      } else {
        std::size_t k = 0;
        double h = 0;
        for (std::size_t i = 0; i < hard_end; ++i) {
          h += b.lines[i].height;
          if (h > avail - sb - b.top_offset) break;
          ++k;
        }
        // With widow control a single line is not left behind at the foot of the page; the whole
        // paragraph moves on.
        if ((k == 0 || (k == 1 && b.widow_control)) && may_retry) {
          finish_page();
          place_paragraph(block, index, attempts + 1);
          return;
        }
        // Gives up a line so that the next page does not start with a lone one: if 4 of 5 lines
        // fit, 3 stay and 2 move. `k > 2` ensures that two still remain here.
        if (k > 2 && hard_end - k <= 1 && b.widow_control) k -= 1;
        if (k > 0) {
          reserve_footnotes(b);
          render_para_split(b, k, sb);
          return;
        }
      }
    } else if (cursor == 0 && need > usable_height) {
      // Taller than an empty page, so it has to split. If not even one line fits, it falls through
      // and is placed whole.
      std::size_t k = 0;
      double h = 0;
      for (std::size_t i = 0; i < hard_end; ++i) {
        h += b.lines[i].height;
        if (h > usable_height - n - b.top_offset) break;
        ++k;
      }
      if (k >= 1 && k < hard_end) {
        reserve_footnotes(b);
        render_para_split(b, k, 0);
        return;
      }
    }

    // Whole placement (up to a hard page break).
    const LayoutBlock* following = b.keep_next ? blocks.at(index + 1) : nullptr;
    // Keep-with-next asks for room for the next block's first line or row too. With 648 usable and
    // nothing reserved, 610 + 20 of paragraph + 6 before + 14 of next line is 650, so the page is
    // finished first.
    if (following && has_content && hard_end == b.lines.size()) {
      double f = 0;
      if (auto* table = std::get_if<TableBlock>(following)) {
        if (!table->rows.empty()) f = table->rows.front().height;
      } else {
        const auto& next = std::get<ParagraphBlock>(*following);
        if (!next.lines.empty()) f = next.lines.front().height;
      }
      if (usable_height - note_reserve < sb + cursor + b.height() + f) finish_page();
    }
    reserve_footnotes(b);
    // Tests the cursor again instead of using `sb`, since the page may just have been finished and
    // space before is dropped at the top.
    if (cursor != 0) cursor += b.space_before;
    render_paragraph_frame(b, geometry(), elements, geometry().margin_top + cursor);
    if (hard_end < b.lines.size()) {
      draw_lines(b, 0, hard_end, true);
      has_content = true;
      finish_page();
      place_rest(b, hard_end);
      return;
    }
    render_paragraph_lines(b, 0, b.lines.size(), geometry(), elements, cursor);
    // Added only now, as the paragraph's own floats were already put beside the page's for its
    // layout and would count twice if added earlier.
    page_floats.insert(page_floats.end(), b.anchored_images.begin(), b.anchored_images.end());
    cursor += b.height() + b.space_after;
    has_content = true;
  }

  void place_table(const TableBlock& table) {
    const double x = geometry().margin_left + table.indent;
    for (std::size_t i = 0; i < table.rows.size(); ++i) {
      const TableRow& row = table.rows[i];
      if (cursor + row.height > usable_height && has_content) {
        finish_page();
        // Only header rows above the current row are repeated; the others are still to come in
        // their own place. Room is not checked again afterwards, so each new page takes at least
        // one further row.
        for (std::size_t h : table.header_rows) {
          if (h >= i) continue;
          render_table_row(table.rows[h], geometry(), table.borders, elements, x, geometry().margin_top + cursor);
          cursor += table.rows[h].height;
        }
      }
      render_table_row(row, geometry(), table.borders, elements, x, geometry().margin_top + cursor);
      cursor += row.height;
      has_content = true;
    }
  }
};

}  // namespace

// Which lines lie beside a float depends on line heights, and those on the breaking, so two passes
// are made: the first measures the given lines, the second the re-broken ones.
ParagraphBlock relayout_paragraph_for_page(const ParagraphBlock& paragraph, const std::vector<AnchoredImage>& floats,
                                           const PageGeometry& geometry, const FontManager& fonts, double top) {
  ParagraphBlock out = paragraph;
  if (floats.empty() || paragraph.inline_items.empty()) return out;
  const double y0 = geometry.margin_top + top;
  for (int pass = 0; pass < 2; ++pass) {
    const double h = out.height();
    double clearance = 0;
    std::vector<double> left(out.lines.size() + 1, 0.0), right(out.lines.size() + 1, 0.0);
    for (const auto& f : floats) {
      double origin = 0, span = geometry.page_height;
      if (f.relative_y == 1 || (f.relative_y >= 4 && f.relative_y <= 7)) {
        origin = geometry.margin_top;
        span = geometry.page_height - geometry.margin_top - geometry.margin_bottom;
      } else if (f.relative_y == 2 || f.relative_y == 3) {
        origin = y0;
        // Using the larger height keeps a tall float from rising above the paragraph: a float of
        // 50 aligned to the end of a paragraph of 20 starts at its top, not 30 above it.
        span = std::max(h, f.height);
      }
      double ftop = origin;
      switch (f.align_y) {
        case 0: case 3: ftop = origin; break;
        case 1: ftop = origin + (span - f.height) / 2; break;
        case 2: case 4: ftop = origin + span - f.height; break;
        default: ftop = origin + f.offset_y; break;
      }
      ftop -= y0;
      const double fbottom = ftop + f.height;
      // Such a float takes the full width, so text starts below it when it reaches the paragraph's
      // top: top 0, height 100 and bottom distance 9 give a clearance of 109.
      if (f.wrap == 2) {
        if (ftop <= clearance + 1) clearance = std::max(clearance, fbottom + f.dist_bottom);
      } else if (f.wrap == 1) {
        const bool at_left = f.align_x == 0 || f.align_x == 3;
        const bool at_right = f.align_x == 2 || f.align_x == 4;
        if (!at_left && !at_right) continue;
        double line_top = clearance;
        for (std::size_t i = 0; i < out.lines.size(); ++i) {
          const double line_bottom = line_top + out.lines[i].height;
          if (line_bottom > ftop - f.dist_top && line_top < fbottom + f.dist_bottom) {
            // A float at the left intrudes up to its last visible column, one at the right from
            // its first visible column on, hence the two different extents.
            if (at_left) left[i] += f.opaque_right;
            else right[i] += f.opaque_width;
          }
          line_top = line_bottom;
        }
      }
    }
    // Starts from the paragraph's own parameters in each pass, so the first pass's insets do not
    // pile up while those of a drop cap stay in.
    LineBreakParams params = paragraph.break_params;
    params.line_left_insets.resize(std::max(params.line_left_insets.size(), left.size()), 0.0);
    for (std::size_t i = 0; i < left.size(); ++i) params.line_left_insets[i] += left[i];
    params.line_right_insets = right;
    out.lines = break_into_lines(paragraph.inline_items, params, fonts);
    out.top_offset = clearance;
  }
  return out;
}

SectionPages paginate_section(const Section& section, BlockSource& blocks, const FontManager& fonts,
                              std::uint32_t pages_before, const PageSink& sink) {
  Pager pager{section, blocks, fonts, sink, pages_before};
  pager.usable_height = section.geometry.page_height - section.geometry.margin_top - section.geometry.margin_bottom;
  for (std::size_t i = 0;; ++i) {
    // Blocks from `i` on must stay valid, because place_paragraph holds block `i` while it asks
    // for later ones.
    blocks.release_before(i);
    const LayoutBlock* block = blocks.at(i);
    if (!block) break;
    if (auto* table = std::get_if<TableBlock>(block)) {
      pager.place_table(*table);
      continue;
    }
    const auto& p = std::get<ParagraphBlock>(*block);
    // On a page without content the break is already met, and finishing it would add a blank page.
    if (p.page_break_before && pager.has_content) pager.finish_page();
    if (p.outline_level && p.outline_text) {
      // The outline's page index counts from 0: the second page of a section that follows 3 pages
      // is 3 + 2 - 1 = 4.
      pager.outline.push_back(OutlineEntry{*p.outline_text, pages_before + pager.page_number - 1,
                                           section.geometry.margin_top + pager.cursor, *p.outline_level});
    }
    pager.place_paragraph(p, i);
  }
  // Sends out the last, partly filled page. A section without blocks still yields one page.
  if (pager.has_content || pager.pages == 0) pager.finish_page();
  return SectionPages{std::move(pager.outline), pager.pages};
}

namespace {

// A section's own block list.
class HeldBlocks final : public BlockSource {
 public:
  // Refers to the section's vector, which must outlive it; nothing is released, as the section
  // owns the blocks.
  explicit HeldBlocks(const std::vector<LayoutBlock>& blocks) : blocks_(blocks) {}
  const LayoutBlock* at(std::size_t i) override { return i < blocks_.size() ? &blocks_[i] : nullptr; }
  void release_before(std::size_t) override {}

 private:
  const std::vector<LayoutBlock>& blocks_;
};

}  // namespace

Pagination paginate_sections(const std::vector<Section>& sections, const FontManager& fonts) {
  Pagination all;
  if (sections.empty()) {
    // An empty document still has one blank page.
    all.pages.push_back(PageFrame{{}, 1, 612, 792});
    return all;
  }
  const PageSink keep = [&](PageFrame&& page) { all.pages.push_back(std::move(page)); };
  for (const auto& section : sections) {
    HeldBlocks blocks(section.blocks);
    // The page count is read before the call, while the sink adds to `all.pages` during it, so
    // numbering carries on from the previous section.
    auto one = paginate_section(section, blocks, fonts, static_cast<std::uint32_t>(all.pages.size()), keep);
    for (auto& entry : one.outline) all.outline.push_back(std::move(entry));
  }
  return all;
}

Pagination paginate(const Section& section, const FontManager& fonts) {
  Pagination out;
  HeldBlocks blocks(section.blocks);
  auto one = paginate_section(section, blocks, fonts, 0, [&](PageFrame&& page) { out.pages.push_back(std::move(page)); });
  out.outline = std::move(one.outline);
  return out;
}

}  // namespace olv::dovrex::layout
