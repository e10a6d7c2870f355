/*
 * Turns laid-out paragraphs, anchored pictures, borders and table rows into positioned elements
 * appended to a shared list. Positions are page coordinates with y growing downwards, and a pen
 * moves from left to right through the items of each line. Table cells reuse the paragraph code by
 * passing it a page geometry whose margins are moved to the cell. The order of the list matters:
 * backgrounds go in before the text they belong to, and pictures behind the text go to the very
 * front.
 */
#include "document-page-renderer/markdown_converters/dovrex/layout/draw.h"

#include <algorithm>
#include <cmath>

namespace olv::dovrex::layout {
namespace {

std::size_t count_spaces(std::string_view text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), ' ')); }

// Counts the bytes that aren't UTF-8 continuation bytes, which is one per character in well-formed
// text.
std::size_t count_code_points(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

Color edge_color(const oxml::CT_BorderEdge& edge) {
  if (!edge.color || *edge.color == "auto") return Color{};
  return Color::from_hex(*edge.color);
}

double edge_width(const oxml::CT_BorderEdge& edge) { return edge.size ? *edge.size / 8.0 : 0.5; }

// The pattern scales with the line width: a dashed edge 0.5 wide gives {1.5, 1.0}. Styles that
// aren't listed get no pattern.
std::optional<std::pair<double, double>> dash_for(oxml::ST_Border style, double w) {
  switch (style) {
    case oxml::ST_Border::dotted: return std::pair{w, w};
    case oxml::ST_Border::dashed: return std::pair{3 * w, 2 * w};
    case oxml::ST_Border::dot_dash:
    case oxml::ST_Border::dot_dot_dash: return std::pair{3 * w, w};
    default: return std::nullopt;
  }
}

// Emits one run of text at `pen`, with its highlight, underline, strikes and link, then moves
// `pen` past it. `extra` is the justification added to each space; it widens the decorations and
// the link area as well, so they cover the stretched text.
void draw_segment(const TextSegment& segment, bool marker, double& pen, double line_top, double line_height,
                  double baseline, double extra, Elements& out) {
  const std::size_t spaces = count_spaces(segment.text);
  const double advance = segment.width + extra * static_cast<double>(spaces);
  if (segment.highlight) out.push_back(RectElement{pen, line_top, advance, line_height, *segment.highlight});
  TextElement text;
  text.glyph_ids = segment.glyph_ids;
  text.advances = segment.advances;
  if (extra > 0 && spaces > 0) {
    const std::size_t glyphs = segment.glyph_ids.size();
    // Only when glyphs and characters match one to one can a space be traced to its glyph.
    // Ligatures or split characters break that, and the other branch is used.
    if (count_code_points(segment.text) == glyphs) {
      // Right-to-left glyphs stand in visual order: the last character's first.
      const bool reversed = segment.bidi_level % 2 == 1;
      std::size_t g = 0;
      for (std::size_t i = 0; i < segment.text.size(); ++i) {
        if ((static_cast<unsigned char>(segment.text[i]) & 0xC0) == 0x80) continue;
        // In a right-to-left run of 5 glyphs, a space that is character 1 widens glyph 3.
        if (segment.text[i] == ' ' && g < text.advances.size()) text.advances[reversed ? glyphs - 1 - g : g] += extra;
        ++g;
      }
    } else if (!text.advances.empty()) {
      // Spreads the same total over all glyphs, so the run still ends where `advance` says: 2
      // extra for each of 3 spaces over 12 glyphs adds 0.5 to each.
      const double share = extra * static_cast<double>(spaces) / static_cast<double>(text.advances.size());
      for (auto& a : text.advances) a += share;
    }
  }
  text.text = segment.text;
  text.note_ref = segment.note_ref;
  text.x = pen;
  // A positive shift raises the text. Underline and strikes are measured from this shifted y, so
  // they follow raised or lowered text.
  const double y = baseline - segment.baseline_shift;
  text.y = y;
  text.font_size = segment.font_size;
  text.color = segment.color;
  text.font_id = segment.font_id;
  text.bold = segment.bold;
  text.italic = segment.italic;
  text.field = segment.field;
  out.push_back(std::move(text));
  (void)marker;

  const double s = segment.font_size;
  auto line = [&](double yy, double width) {
    out.push_back(LineElement{std::nullopt, pen, yy, pen + advance, yy, width, segment.color});
  };
  if (segment.underline >= 1 && segment.underline <= 9) {
    const double uy = y + 0.3 * segment.descent;
    if (segment.underline == 4) {
      line(uy, s / 12);
    } else if (segment.underline == 3) {
      line(uy, s / 24);
      line(uy + 2.5 * (s / 24), s / 24);
    } else {
      line(uy, s / 18);
    }
  }
  if (segment.strike) line(y - 0.3 * segment.ascent, s / 24);
  if (segment.double_strike) {
    line(y - 0.3 * segment.ascent - s / 24, s / 24);
    line(y - 0.3 * segment.ascent + s / 24, s / 24);
  }
  if (segment.hyperlink) out.push_back(LinkElement{*segment.hyperlink, pen, line_top, advance, line_height});
  pen += advance;
}

}  // namespace

// Draws lines `first` up to but not including `last`, which may exceed the line count. `top` is
// measured from the top margin and is where line `first` goes, whatever its index, so the rest of
// a split paragraph can start at the top of another page.
void render_paragraph_lines(const ParagraphBlock& paragraph, std::size_t first, std::size_t last,
                            const PageGeometry& geometry, Elements& out, double top, bool with_pictures,
                            bool with_drop_cap) {
  const double left = geometry.margin_left;
  const double top_margin = geometry.margin_top;
  // Pictures behind the text are handled here and the others after the lines, so each anchored
  // picture is emitted once.
  if (with_pictures) render_anchor_images(paragraph, geometry, out, true, top);
  if (with_drop_cap && paragraph.drop_cap) {
    const TextSegment& s = paragraph.drop_cap->segment;
    TextElement text;
    text.glyph_ids = s.glyph_ids;
    text.advances = s.advances;
    text.text = s.text;
    text.note_ref = s.note_ref;
    text.x = left + paragraph.indent_left;
    // The baseline sits one ascent below `top`; the paragraph's top_offset moves the lines but not
    // the drop cap.
    text.y = top_margin + top + s.ascent - s.baseline_shift;
    text.font_size = s.font_size;
    text.color = s.color;
    text.font_id = s.font_id;
    text.bold = s.bold;
    text.italic = s.italic;
    text.field = s.field;
    out.push_back(std::move(text));
  }
  double line_top = top_margin + top + paragraph.top_offset;
  for (std::size_t i = first; i < last && i < paragraph.lines.size(); ++i) {
    const LayoutLine& line = paragraph.lines[i];
    const double baseline = line_top + line.ascent;
    // Widths and stretchable gaps have to be totalled before anything is drawn, because the slack
    // decides where the first item starts.
    double items_width = 0;
    std::size_t spaces = 0, tabs = 0;
    for (const auto& item : line.items) {
      if (auto* t = std::get_if<LineText>(&item)) {
        items_width += t->segment.width;
        spaces += count_spaces(t->segment.text);
      } else if (auto* m = std::get_if<LineMarker>(&item)) {
        items_width += m->segment.width;
        spaces += count_spaces(m->segment.text);
      } else if (auto* tab = std::get_if<LineTab>(&item)) {
        items_width += tab->width;
        ++tabs;
      } else if (auto* im = std::get_if<LineImage>(&item)) {
        items_width += im->width;
      }
    }
    const double slack = line.available - items_width;
    double shift = 0, extra = 0;
    // Only justified lines with room to spare are stretched, and never the final one. A slack of
    // 12 over 4 spaces and no tabs gives 3 to each space.
    if (paragraph.alignment == 3 && slack > 0 && !line.is_final && !line.items.empty() && spaces + tabs > 0) {
      extra = slack / static_cast<double>(spaces + tabs);
    }
    if (!line.items.empty()) {
      // Lines set to the end edge, or in a right-to-left paragraph to the
      // start edge, which is the right one there.
      const bool to_end = paragraph.alignment == 1 || paragraph.alignment == 6;
      // Slack may be negative here, in which case a centred line sticks out equally on both sides.
      // In the other branch, the part already given to spaces is taken off, so a fully stretched
      // right-to-left line isn't pushed past its edge.
      if (paragraph.alignment == 2) shift = slack / 2;
      else if (to_end != paragraph.right_to_left) shift = slack - extra * static_cast<double>(spaces);
    }
    double pen = left + line.x + shift;
    for (const auto& item : line.items) {
      if (auto* t = std::get_if<LineText>(&item)) {
        draw_segment(t->segment, false, pen, line_top, line.height, baseline, extra, out);
      } else if (auto* m = std::get_if<LineMarker>(&item)) {
        draw_segment(m->segment, true, pen, line_top, line.height, baseline, extra, out);
      } else if (auto* tab = std::get_if<LineTab>(&item)) {
        // The leader is only drawn inside the tab. The pen moves by the tab's own width, whatever
        // the leader's advances add up to.
        if (tab->leader) {
          const TextSegment& s = *tab->leader;
          TextElement text;
          text.glyph_ids = s.glyph_ids;
          text.advances = s.advances;
          text.text = s.text;
          text.x = pen;
          text.y = baseline;
          text.font_size = s.font_size;
          text.color = s.color;
          text.font_id = s.font_id;
          text.bold = s.bold;
          text.italic = s.italic;
          text.field = field_none;
          out.push_back(std::move(text));
        }
        pen += tab->width;
      } else if (auto* im = std::get_if<LineImage>(&item)) {
        out.push_back(ImageElement{{}, {}, im->rel_id, pen, line_top, im->width, im->height});
        pen += im->width;
      }
    }
    line_top += line.height;
  }
  if (with_pictures) render_anchor_images(paragraph, geometry, out, false, top);
}

// Places the paragraph's anchored pictures whose behind_doc flag matches `behind`; the rest are
// left for a call with the opposite value. `top` is the paragraph's distance from the top margin.
void render_anchor_images(const ParagraphBlock& paragraph, const PageGeometry& geometry, Elements& out, bool behind,
                          double top) {
  for (const auto& image : paragraph.anchored_images) {
    if ((image.behind_doc != 0) != behind) continue;
    double ox = 0, span_x = geometry.page_width;
    // Picks the horizontal reference area: 0 is the whole page, and any other value the area
    // between the side margins.
    if (image.relative_x != 0) {
      ox = geometry.margin_left;
      span_x = geometry.page_width - geometry.margin_left - geometry.margin_right;
    }
    double x = ox;
    // With margins of 50 on a page 600 wide, the span is 500, and a centred picture 100 wide lands
    // at 50 + 200 = 250. Values outside 0 to 4 use the explicit offset from the area's left edge.
    switch (image.align_x) {
      case 0: case 3: x = ox; break;
      case 1: x = ox + (span_x - image.width) / 2; break;
      case 2: case 4: x = ox + span_x - image.width; break;
      default: x = ox + image.offset_x; break;
    }
    double oy = 0, span_y = geometry.page_height;
    // Values 1 and 4 to 7 refer to the area between the margins, 2 and 3 to the paragraph, and the
    // rest to the whole page.
    if (image.relative_y == 1 || (image.relative_y >= 4 && image.relative_y <= 7)) {
      oy = geometry.margin_top;
      span_y = geometry.page_height - geometry.margin_top - geometry.margin_bottom;
    } else if (image.relative_y == 2 || image.relative_y == 3) {
      oy = geometry.margin_top + top;
      // Using the larger height keeps a picture taller than its paragraph from being centred or
      // bottom-aligned to a place above the paragraph's top.
      span_y = std::max(paragraph.height(), image.height);
    }
    double y = oy;
    switch (image.align_y) {
      case 0: case 3: y = oy; break;
      case 1: y = oy + (span_y - image.height) / 2; break;
      case 2: case 4: y = oy + span_y - image.height; break;
      default: y = oy + image.offset_y; break;
    }
    ImageElement element{{}, {}, image.rel_id, x, y, image.width, image.height};
    // Goes ahead of everything already in `out`, including elements of earlier paragraphs, not
    // just this one's text.
    if (behind) out.insert(out.begin(), std::move(element));
    else out.push_back(std::move(element));
  }
}

// Draws one edge between two points, dashed when its style asks for it; the style `none` draws
// nothing.
void render_border_edges(const oxml::CT_BorderEdge& edge, Elements& out, double x1, double y1, double x2, double y2) {
  if (edge.style == oxml::ST_Border::none) return;
  const double w = edge_width(edge);
  const Color color = edge_color(edge);
  if (edge.style == oxml::ST_Border::double_) {
    // Perpendicular unit vector.
    const double dx = x2 - x1, dy = y2 - y1;
    const double length = std::hypot(dx, dy);
    // A zero-length edge has no direction, so a vertical offset is used instead of dividing by
    // zero.
    const double px = length > 0 ? -dy / length : 0, py = length > 0 ? dx / length : 1;
    // The two strokes lie one width to either side of the edge, leaving a gap of one width between
    // them: with w 0.5, a horizontal edge at y 100 gives lines at 99.5 and 100.5.
    out.push_back(LineElement{std::nullopt, x1 - px * w, y1 - py * w, x2 - px * w, y2 - py * w, w, color});
    out.push_back(LineElement{std::nullopt, x1 + px * w, y1 + py * w, x2 + px * w, y2 + py * w, w, color});
    return;
  }
  out.push_back(LineElement{dash_for(edge.style, w), x1, y1, x2, y2, w, color});
}

// Draws the shading and borders around a paragraph. `top` is used directly as a page coordinate
// here, whereas render_paragraph_lines adds the top margin to it.
void render_paragraph_frame(const ParagraphBlock& paragraph, const PageGeometry& geometry, Elements& out, double top) {
  // The indents swap sides in a right-to-left paragraph, so the left edge of the frame then comes
  // from indent_right.
  const double x1 = geometry.margin_left + (paragraph.right_to_left ? paragraph.indent_right : paragraph.indent_left);
  const double wc = geometry.page_width - geometry.margin_left - geometry.margin_right - paragraph.indent_left -
                    paragraph.indent_right;
  const double x2 = x1 + wc;
  const double y2 = top + paragraph.height();
  if (paragraph.shading) out.push_back(RectElement{x1, top, wc, paragraph.height(), *paragraph.shading});
  if (!paragraph.borders) return;
  const auto& b = *paragraph.borders;
  // An edge's space moves it outwards from the paragraph box, while the shading keeps to the box
  // itself.
  auto space = [](const oxml::CT_BorderEdge& e) { return e.space ? static_cast<double>(*e.space) : 0.0; };
  if (b.top) render_border_edges(*b.top, out, x1, top - space(*b.top), x2, top - space(*b.top));
  if (b.bottom) render_border_edges(*b.bottom, out, x1, y2 + space(*b.bottom), x2, y2 + space(*b.bottom));
  if (b.left) render_border_edges(*b.left, out, x1 - space(*b.left), top, x1 - space(*b.left), y2);
  if (b.right) render_border_edges(*b.right, out, x2 + space(*b.right), top, x2 + space(*b.right), y2);
}

// Draws the cells of one row from left to right, with `x` and `y` as the row's top left corner on
// the page. Each cell emits its shading, then its borders, then its paragraphs.
void render_table_row(const TableRow& row, const PageGeometry& geometry,
                      const std::optional<oxml::CT_TblBorders>& table_borders, Elements& out, double x, double y) {
  for (std::size_t c = 0; c < row.cells.size(); ++c) {
    const TableCell& cell = row.cells[c];
    const double w = cell.width, h = cell.height;
    if (cell.shading) out.push_back(RectElement{x, y, w, h, *cell.shading});
    // A cell's own edge wins over the table's, even when its style is `none`; `stroke` then draws
    // nothing, which is how a cell hides a table border.
    auto pick = [&](const std::optional<oxml::CT_BorderEdge>& own,
                    const std::optional<oxml::CT_BorderEdge>* fallback) -> const std::optional<oxml::CT_BorderEdge>* {
      if (cell.borders && own) return &own;
      return fallback;
    };
    const oxml::CT_TblBorders* tb = table_borders ? &*table_borders : nullptr;
    // Stands for an absent edge. The lambdas hand out pointers to it, so it must outlive them, and
    // being static it does.
    static const std::optional<oxml::CT_BorderEdge> none;
    auto table_edge = [&](const std::optional<oxml::CT_BorderEdge> oxml::CT_TblBorders::*m) {
      return tb ? &(tb->*m) : &none;
    };
    const auto* cb = cell.borders ? &*cell.borders : nullptr;
    // Edges on the outside of the table take its outer borders, and those between cells take
    // inside_h or inside_v. In a one-row table a cell is both first and last, so both horizontal
    // edges are outer ones.
    const auto* top = pick(cb ? cb->top : none, table_edge(cell.first_row ? &oxml::CT_TblBorders::top : &oxml::CT_TblBorders::inside_h));
    const auto* bottom = pick(cb ? cb->bottom : none, table_edge(cell.last_row ? &oxml::CT_TblBorders::bottom : &oxml::CT_TblBorders::inside_h));
    const auto* left = pick(cb ? cb->left : none, table_edge(c == 0 ? &oxml::CT_TblBorders::left : &oxml::CT_TblBorders::inside_v));
    const auto* right = pick(cb ? cb->right : none,
                             table_edge(c + 1 == row.cells.size() ? &oxml::CT_TblBorders::right : &oxml::CT_TblBorders::inside_v));
    auto stroke = [&](const std::optional<oxml::CT_BorderEdge>* edge, double x1, double y1, double x2, double y2) {
      if (!*edge || (*edge)->style == oxml::ST_Border::none) return;
      const double ew = edge_width(**edge);
      out.push_back(LineElement{dash_for((*edge)->style, ew), x1, y1, x2, y2, ew, edge_color(**edge)});
    };
    stroke(top, x, y, x + w, y);
    stroke(bottom, x, y + h, x + w, y + h);
    stroke(left, x, y, x, y + h);
    stroke(right, x + w, y, x + w, y + h);
    // A cell that continues a merge keeps its shading and borders but shows no paragraphs.
    if (!cell.merge_continue) {
      double used = 0;
      for (const auto& p : cell.paragraphs) used += p.space_before + p.height() + p.space_after;
      const double free = h - cell.margin_top - used;
      double offset = 0;
      // With a height of 60, a top margin of 5 and 25 used, 30 is free and centred content moves
      // down by 15. The clamp makes overflowing content start at the top margin instead of above
      // it.
      if (cell.vertical_align == 1) offset = std::max(free / 2, 0.0);
      else if (cell.vertical_align == 2) offset = std::max(free, 0.0);
      PageGeometry inner = geometry;
      inner.margin_left = x + cell.margin_left;
      // `py` is already a page coordinate, so the top margin that render_paragraph_lines adds has
      // to be zero.
      inner.margin_top = 0;
      double py = y + cell.margin_top + offset;
      for (const auto& p : cell.paragraphs) {
        render_paragraph_lines(p, 0, p.lines.size(), inner, out, py);
        py += p.space_before + p.height() + p.space_after;
      }
    }
    x += w;
  }
}

}  // namespace olv::dovrex::layout
