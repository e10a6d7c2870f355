#pragma once

// Records of the DOCX layout engine: errors, colours, laid-out paragraphs,
// lines, tables, sections and the positioned page elements it produces.
// Every length is in points (1/72 inch); y grows downwards.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "document-page-renderer/markdown_converters/dovrex/oxml/model.h"

namespace olv::dovrex::layout {

struct LayoutError {
  enum Kind : std::uint8_t { font_not_found, font_parse, shaping, layout };
  Kind kind = layout;
  std::string message;

  // "font not found: …", "font parsing error: …", "shaping error: …", "layout error: …"
  std::string text() const;
};

template <typename T>
using LResult = std::expected<T, LayoutError>;

inline std::unexpected<LayoutError> layout_fail(LayoutError::Kind kind, std::string message) {
  return std::unexpected(LayoutError{kind, std::move(message)});
}

struct Color {
  double r = 0, g = 0, b = 0, a = 1;
  // Leading "#" removed; fewer than six bytes give opaque black; a pair that
  // is not hexadecimal gives 0.
  static Color from_hex(std::string_view text);
  bool operator==(const Color&) const = default;
};

// ---- fonts -------------------------------------------------------------------

struct ShapedText {
  std::vector<std::uint16_t> glyph_ids;
  std::vector<double> advances;
  // Per glyph, the byte offset in the shaped text of the character it draws
  // (glyphs run in visual order, so right-to-left text counts down).
  std::vector<std::uint32_t> clusters;
  double width = 0;
};

struct FontMetrics {
  double ascent = 0;
  double descent = 0;
  double line_gap = 0;
  std::uint16_t units_per_em = 0;
};

struct FontData {
  std::string family;
  // Shared with the layout's font manager: one file may serve many pages.
  std::shared_ptr<const std::string> data;
  std::uint32_t id = 0;
  std::uint32_t face_index = 0;
  bool bold = false;
  bool italic = false;
};

// ---- paragraphs and lines -------------------------------------------------------

enum : std::uint8_t { field_page_number = 0, field_page_count = 1, field_none = 2 };
inline constexpr std::uint8_t underline_absent = 10;
inline constexpr std::uint8_t alignment_absent = 7;

struct TextSegment {
  std::optional<Color> highlight;
  std::string text;
  std::vector<std::uint16_t> glyph_ids;
  std::vector<double> advances;
  // As in `ShapedText`; kept by the text a paragraph's runs give, so that
  // line breaking can cut it between characters exactly. Pieces of lines
  // have none.
  std::vector<std::uint32_t> clusters;
  std::optional<std::string> hyperlink;
  std::optional<std::uint32_t> note_ref;
  double font_size = 0;
  double width = 0;
  double ascent = 0;
  double descent = 0;
  Color color;
  double baseline_shift = 0;
  std::uint32_t font_id = 0;
  bool bold = false, italic = false, strike = false, double_strike = false;
  std::uint8_t field = field_none;
  std::uint8_t underline = underline_absent;
  // The text's bidirectional embedding level: odd levels run right to left
  // (glyphs then stand in visual order, the last character first).
  std::uint8_t bidi_level = 0;
};

struct InlineText { TextSegment segment; };
struct InlineTab {};
struct InlineLineBreak {};
struct InlinePageBreak {};
struct InlineColumnBreak {};
struct InlineImage {
  double width = 0, height = 0;
  std::string rel_id;
};
struct InlineMarker { TextSegment segment; };

using InlineItem =
    std::variant<InlineText, InlineTab, InlineLineBreak, InlinePageBreak, InlineColumnBreak, InlineImage, InlineMarker>;

struct TabStop {
  std::int32_t position = 0;  // twips
  std::uint8_t alignment = 0;
  std::uint8_t leader = 0;
};

struct LineBreakParams {
  std::vector<TabStop> tab_stops;
  std::vector<double> line_left_insets;
  std::vector<double> line_right_insets;
  std::optional<std::string> line_rule;
  std::optional<std::int32_t> line_value;
  double available_width = 0;
  double indent_left = 0, indent_right = 0, first_line = 0, hanging = 0;
  std::uint8_t alignment = alignment_absent;
  // A right-to-left paragraph: its lines start at the right, where its
  // left indent (the start indent) and first-line indent apply.
  bool right_to_left = false;
};

struct LineText { TextSegment segment; };
struct LineTab {
  std::optional<TextSegment> leader;
  double width = 0;
};
struct LineImage {
  std::string rel_id;
  double width = 0, height = 0;
};
struct LineMarker { TextSegment segment; };
using LineItem = std::variant<LineText, LineTab, LineImage, LineMarker>;

struct LayoutLine {
  // In visual order, left to right.
  std::vector<LineItem> items;
  double width = 0;
  double ascent = 0, descent = 0;
  double height = 0;
  double x = 0;
  double available = 0;
  bool is_final = false;
  // Ended by a page or column break: the rest of the paragraph starts a new page.
  bool page_break_after = false;
};

struct DropCap {
  TextSegment segment;
  std::uint32_t lines = 2;
  double gap = 4.0;
};

struct AnchoredImage {
  std::string rel_id;
  double width = 0, height = 0;
  double opaque_right = 0, opaque_width = 0;
  double dist_top = 0, dist_bottom = 0, dist_left = 0, dist_right = 0;
  double offset_x = 0, offset_y = 0;
  std::uint8_t behind_doc = 0;
  std::uint8_t wrap = 0;
  std::uint8_t align_x = 5, align_y = 5;
  std::uint8_t relative_x = 0, relative_y = 0;
};

struct ParagraphBlock {
  std::optional<Color> shading;
  std::optional<DropCap> drop_cap;
  std::vector<LayoutLine> lines;
  std::vector<std::pair<std::int32_t, double>> note_heights;
  std::vector<AnchoredImage> anchored_images;
  std::vector<InlineItem> inline_items;
  LineBreakParams break_params;
  std::optional<std::string> outline_text;
  std::optional<std::uint32_t> outline_level;
  std::optional<oxml::CT_PBdr> borders;
  double space_before = 0, space_after = 0;
  double indent_left = 0, indent_right = 0;
  double top_offset = 0;
  bool keep_next = false, keep_lines = false, page_break_before = false, widow_control = true;
  std::uint8_t alignment = alignment_absent;
  // Start and end are the right and the left edge: "left" (start) alignment
  // sets lines against the right edge, "right" (end) against the left one.
  bool right_to_left = false;

  // top_offset plus the lines' heights.
  double height() const;
};

// ---- tables ----------------------------------------------------------------------

struct TableCell {
  std::optional<Color> shading;
  std::optional<oxml::CT_TblBorders> borders;
  std::vector<ParagraphBlock> paragraphs;
  double width = 0;
  double height = 0;
  std::size_t grid_column = 0;
  double margin_left = 5.4;
  double margin_top = 0;
  std::uint32_t grid_span = 1;
  bool merge_continue = false;
  bool first_row = false;
  bool last_row = false;
  std::uint8_t vertical_align = 3;
};

struct TableRow {
  std::vector<TableCell> cells;
  double height = 0;
  bool is_header = false;
};

struct TableBlock {
  std::vector<double> column_widths;
  std::vector<TableRow> rows;
  std::vector<std::size_t> header_rows;
  std::optional<oxml::CT_TblBorders> borders;
  double total_width = 0;
  double indent = 0;
};

using LayoutBlock = std::variant<ParagraphBlock, TableBlock>;

// ---- sections ----------------------------------------------------------------------

struct HeaderFooterContent {
  std::vector<ParagraphBlock> default_header, default_footer, first_header, first_footer;
};

struct PageGeometry {
  double page_width = 612, page_height = 792;
  double margin_top = 72, margin_right = 72, margin_bottom = 72, margin_left = 72;
  double header_distance = 36, footer_distance = 36;

  double content_width() const { return page_width - margin_left - margin_right; }
  static PageGeometry from_sect_pr(const oxml::CT_SectPr* sect_pr);
};

struct Section {
  std::vector<LayoutBlock> blocks;
  std::optional<HeaderFooterContent> header_footer;
  PageGeometry geometry;
  bool title_page = false;
};

// ---- output --------------------------------------------------------------------------

struct TextElement {
  std::vector<std::uint16_t> glyph_ids;
  std::vector<double> advances;
  std::string text;
  std::optional<std::uint32_t> note_ref;
  double x = 0, y = 0;
  double font_size = 0;
  Color color;
  std::uint32_t font_id = 0;
  bool bold = false, italic = false;
  std::uint8_t field = field_none;
};

struct LineElement {
  std::optional<std::pair<double, double>> dash;
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  double width = 0;
  Color color;
};

struct RectElement {
  double x = 0, y = 0, width = 0, height = 0;
  Color color;
};

struct ImageElement {
  std::string data;
  std::string content_type;
  std::optional<std::string> rel_id;
  double x = 0, y = 0, width = 0, height = 0;
};

struct LinkElement {
  std::string url;
  double x = 0, y = 0, width = 0, height = 0;
};

using PositionedElement = std::variant<TextElement, LineElement, RectElement, ImageElement, LinkElement>;

struct PageFrame {
  std::vector<PositionedElement> elements;
  std::uint32_t page_number = 1;
  double width = 612, height = 792;
};

struct OutlineEntry {
  std::string title;
  std::uint32_t page_index = 0;
  double y = 0;
  std::uint32_t level = 0;
};

struct DocumentMetadata {
  std::optional<std::string> title, author, subject, keywords;
  std::string producer = "dovrex";
};

struct LayoutResult {
  std::vector<PageFrame> pages;
  std::vector<FontData> fonts;
  std::vector<OutlineEntry> outline;
  std::optional<DocumentMetadata> metadata;
};

}  // namespace olv::dovrex::layout
