/*
 * Lays out one paragraph into lines, anchored pictures and note heights, and keeps what is needed
 * to break it again. layout_paragraph merges style and direct properties, then gathers the list
 * marker and the content of each visible run as pending items. Plain text is shaped only after all
 * runs are gathered, because its direction depends on the paragraph's whole text; the shaped items
 * are then broken into lines. Cited notes are measured by laying out their own paragraphs through
 * the same function, and the shared context records which notes are under way so that this ends.
 */
#include "document-page-renderer/markdown_converters/dovrex/layout/paragraph.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

#include <fmt/format.h>

#include "document-page-renderer/markdown_converters/dovrex/layout/bidi.h"
#include "document-page-renderer/markdown_converters/dovrex/layout/line_break.h"
#include "platform/image/codec.h"

namespace olv::dovrex::layout {
namespace {

// Gives channels from 0 to 1, so 0.545 is 139 of 255. No highlight and an explicit `none` both
// come back empty.
std::optional<Color> highlight_color(std::optional<oxml::ST_HighlightColor> highlight) {
  if (!highlight) return std::nullopt;
  switch (*highlight) {
    case oxml::ST_HighlightColor::black: return Color{0, 0, 0, 1};
    case oxml::ST_HighlightColor::blue: return Color{0, 0, 1, 1};
    case oxml::ST_HighlightColor::cyan: return Color{0, 1, 1, 1};
    case oxml::ST_HighlightColor::dark_blue: return Color{0, 0, 0.545, 1};
    case oxml::ST_HighlightColor::dark_cyan: return Color{0, 0.545, 0.545, 1};
    case oxml::ST_HighlightColor::dark_gray: return Color{0.663, 0.663, 0.663, 1};
    case oxml::ST_HighlightColor::dark_green: return Color{0, 0.392, 0, 1};
    case oxml::ST_HighlightColor::dark_magenta: return Color{0.545, 0, 0.545, 1};
    case oxml::ST_HighlightColor::dark_red: return Color{0.545, 0, 0, 1};
    case oxml::ST_HighlightColor::dark_yellow: return Color{0.545, 0.545, 0, 1};
    case oxml::ST_HighlightColor::green: return Color{0, 1, 0, 1};
    case oxml::ST_HighlightColor::light_gray: return Color{0.827, 0.827, 0.827, 1};
    case oxml::ST_HighlightColor::magenta: return Color{1, 0, 1, 1};
    case oxml::ST_HighlightColor::red: return Color{1, 0, 0, 1};
    case oxml::ST_HighlightColor::white: return Color{1, 1, 1, 1};
    case oxml::ST_HighlightColor::yellow: return Color{1, 1, 0, 1};
    case oxml::ST_HighlightColor::none: return std::nullopt;
  }
  // Reached only by a value outside the enumerators, which counts as no highlight.
  return std::nullopt;
}

// Reads `theme` without a check, so the caller must have tested it, as run_style does. The Bidi
// and EastAsia names also map to the Latin families; an unknown name gives nothing, and the font
// is then resolved without a family.
std::optional<std::string> theme_family(const std::optional<oxml::Theme>& theme, const std::string& value) {
  if (value == "majorAscii" || value == "majorHAnsi" || value == "majorBidi" || value == "majorEastAsia") {
    return theme->major_latin;
  }
  if (value == "minorAscii" || value == "minorHAnsi" || value == "minorBidi" || value == "minorEastAsia") {
    return theme->minor_latin;
  }
  return std::nullopt;
}

// Uses the root locale, so the result does not vary with the system's language. The byte length
// can change, as "ß" becomes "SS", so offsets into the original text do not hold for the result.
std::string upper(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// The first character of a UTF-8 text (its byte length).
std::size_t first_char_length(std::string_view text) {
  if (text.empty()) return 0;
  auto c = static_cast<unsigned char>(text[0]);
  std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  // The lead byte gives the length, 0xC3 meaning 2 and 0xE2 meaning 3; the minimum keeps a text
  // cut off within a character from being overrun.
  return std::min(n, text.size());
}

// `metrics` must belong to `font_id` at `size`: code that changes either one fetches them again,
// or ascent and descent would be wrong for the segment. A positive `shift` raises the text.
struct RunStyle {
  double size = 11;          // after vertical alignment scaling
  double unscaled_size = 11;
  double shift = 0;
  Color color;
  std::optional<Color> highlight;
  std::uint32_t font_id = 0;
  FontMetrics metrics;
  bool bold = false, italic = false, strike = false, dstrike = false;
  std::uint8_t underline = underline_absent;
  // Points added to each glyph's advance.
  double spacing = 0;
};

// Leaves the link, bidi level, field kind and note reference alone; callers that need them set
// them on the result.
TextSegment segment_from(const RunStyle& style, std::string text, ShapedText shaped) {
  TextSegment s;
  s.highlight = style.highlight;
  s.text = std::move(text);
  s.glyph_ids = std::move(shaped.glyph_ids);
  s.advances = std::move(shaped.advances);
  s.clusters = std::move(shaped.clusters);
  s.width = shaped.width;
  s.font_size = style.size;
  s.ascent = style.metrics.ascent;
  s.descent = style.metrics.descent;
  s.color = style.color;
  s.baseline_shift = style.shift;
  s.font_id = style.font_id;
  s.bold = style.bold;
  s.italic = style.italic;
  s.strike = style.strike;
  s.double_strike = style.dstrike;
  s.underline = style.underline;
  // Spacing goes on each advance, the last included, and the total on the width, so the two stay
  // in step: 5 glyphs 30 wide with a spacing of 0.5 become 32.5 wide.
  if (style.spacing != 0) {
    for (auto& a : s.advances) a += style.spacing;
    s.width += static_cast<double>(s.glyph_ids.size()) * style.spacing;
  }
  return s;
}

// A text in the run's style, one segment per font that draws a part of it
// (characters the run's font lacks come from fonts that have them), each
// measured with its own font.
LResult<std::vector<TextSegment>> text_segments(const RunStyle& style, std::string_view text, FontManager& fonts,
                                                Direction direction = Direction::from_script) {
  auto runs = fonts.shape_runs(style.font_id, text, style.size, direction);
  if (!runs) return std::unexpected(runs.error());
  std::vector<TextSegment> out;
  out.reserve(runs->size());
  for (auto& [run, shaped] : *runs) {
    // The run's bounds are byte offsets into `text`.
    std::string piece(text.substr(run.begin, run.end - run.begin));
    if (run.font_id == style.font_id) {
      out.push_back(segment_from(style, std::move(piece), std::move(shaped)));
      continue;
    }
    // A substitute font has its own ascent and descent, so the style is copied and its metrics
    // replaced; the caller's style must stay as it is for the remaining runs.
    RunStyle own = style;
    auto metrics = fonts.metrics(run.font_id, style.size);
    if (!metrics) return std::unexpected(metrics.error());
    own.font_id = run.font_id;
    own.metrics = *metrics;
    out.push_back(segment_from(own, std::move(piece), std::move(shaped)));
  }
  return out;
}

// A run's text before it is shaped: the direction each part of it is shaped
// in depends on the paragraph's whole text.
struct UnshapedText {
  RunStyle style;
  // Already in capitals if the run asks for them, and without the drop-cap character.
  std::string text;
  std::optional<std::string> link;
};

using PendingItem = std::variant<InlineItem, UnshapedText>;

}  // namespace

// Returns the distance from the left edge to the end of the last visible column, and from the
// start of the first visible column to the right edge. A picture 200 pixels and 100 points wide,
// visible in columns 20 to 149, gives 75 and 90. Pictures that are missing, not PNG, undecodable
// or wholly transparent count as fully opaque.
std::pair<double, double> opaque_extents(const ImageData* image, double width) {
  if (!image || image->content_type != "image/png") return {width, width};
  auto pixels = image::decode_image(
      crypto::ByteView(reinterpret_cast<const std::uint8_t*>(image->data.data()), image->data.size()));
  if (!pixels || pixels->width == 0) return {width, width};
  const std::uint32_t channels = pixels->channels;
  if (channels != 2 && channels != 4) return {width, width};  // no alpha: every column is opaque
  // Signed, so that -1 can stand for "no visible column yet" when compared with a pixel index.
  std::int64_t first = -1, last = -1;
  for (std::uint32_t y = 0; y < pixels->height; ++y) {
    const std::uint8_t* row = pixels->data.data() + static_cast<std::size_t>(y) * pixels->width * channels;
    for (std::uint32_t x = 0; x < pixels->width; ++x) {
      // Alpha is the last channel of a pixel; values below 32 of 255 count as clear, so a faint
      // edge does not push text away.
      if (row[x * channels + channels - 1] >= 32) {
        if (first < 0 || x < first) first = x;
        if (x > last) last = x;
      }
    }
  }
  if (first < 0) return {width, width};
  const double scale = width / pixels->width;
  // `last + 1` takes in the full width of the last visible column.
  const double right = static_cast<double>(last + 1) * scale;
  return {right, width - static_cast<double>(first) * scale};
}

namespace {

// The paragraph's style chain under its direct properties.
oxml::CT_PPr effective_paragraph_properties(const oxml::CT_P& paragraph, const StyleSheet& styles) {
  // A paragraph without properties of its own still gets those the style sheet gives when no style
  // is named.
  if (!paragraph.p_pr) return styles.paragraph_properties(std::nullopt);
  const auto& p_style = paragraph.p_pr->p_style;
  oxml::CT_PPr ppr = styles.paragraph_properties(p_style ? std::optional<std::string_view>(*p_style) : std::nullopt);
  ppr.merge_from(*paragraph.p_pr);
  return ppr;
}

// Spacing, indents, keep rules, alignment, borders and shading (in points).
void set_block_properties(ParagraphBlock& block, const oxml::CT_PPr& ppr) {
  // Spacing and indents are stored in twentieths of a point, so 240 becomes 12; absent values
  // count 0.
  block.space_before = ppr.spacing_before.value_or(0) / 20.0;
  block.space_after = ppr.spacing_after.value_or(0) / 20.0;
  block.indent_left = ppr.ind_left.value_or(0) / 20.0;
  block.indent_right = ppr.ind_right.value_or(0) / 20.0;
  block.keep_next = ppr.keep_next.value_or(false);
  block.keep_lines = ppr.keep_lines.value_or(false);
  block.page_break_before = ppr.page_break_before.value_or(false);
  // Widow control is on unless switched off, unlike the other flags here.
  block.widow_control = ppr.widow_control.value_or(true);
  // The separate absent value keeps "not specified" apart from each real alignment.
  block.alignment = ppr.jc ? static_cast<std::uint8_t>(*ppr.jc) : alignment_absent;
  block.right_to_left = ppr.bidi.value_or(false);
  block.borders = ppr.p_bdr;
  // An "auto" fill sets no shading.
  if (ppr.shd && ppr.shd->fill && *ppr.shd->fill != "auto") block.shading = Color::from_hex(*ppr.shd->fill);
}

// The numbering marker followed by a tab, when the paragraph is a list item
// whose level shows one and a font for it resolves.
LResult<void> push_list_marker(const oxml::CT_PPr& ppr, std::optional<std::string_view> p_style, LayoutContext& context,
                               std::vector<PendingItem>& items) {
  // A missing marker is not an error: without numbering, a marker text, a font or a shaped result
  // the paragraph is simply laid out without one. Only a failure to get the metrics of a resolved
  // font is passed on.
  const LayoutInput& input = context.input;
  if (!input.numbering || !ppr.num_id) return {};
  auto marker = generate_marker(*ppr.num_id, ppr.ilvl.value_or(0), *input.numbering, context.numbering);
  if (!marker) return {};
  double size = 11;
  if (marker->r_pr.sz) {
    // Sizes are in half points, so 21 means 10.5. The marker's own size comes first, then that of
    // the paragraph's style, then 11.
    size = *marker->r_pr.sz * 0.5;
  } else if (auto rpr = context.styles.run_properties(p_style, std::nullopt); rpr.sz) {
    size = *rpr.sz * 0.5;
  }
  const bool bold = marker->r_pr.b.value_or(false), italic = marker->r_pr.i.value_or(false);
  FontManager& fonts = context.fonts;
  auto font = fonts.resolve_font(marker->r_pr.fonts_ascii.value_or("Arial"), bold, italic);
  if (!font) return {};
  auto metrics = fonts.metrics(*font, size);
  if (!metrics) return std::unexpected(metrics.error());
  RunStyle style;
  style.size = size;
  style.font_id = *font;
  style.metrics = *metrics;
  style.bold = bold;
  style.italic = italic;
  style.color = marker->r_pr.color_val ? Color::from_hex(*marker->r_pr.color_val) : Color{};
  // The marker is shaped at once and not left pending, so its direction comes from its script and
  // not from the paragraph's levels.
  auto segments = text_segments(style, marker->text, fonts);
  if (!segments) return {};
  for (auto& segment : *segments) {
    segment.underline = underline_absent;
    items.push_back(InlineMarker{std::move(segment)});
  }
  items.push_back(InlineTab{});
  return {};
}

// The external link target of each run, from the paragraph's hyperlink spans.
std::vector<std::optional<std::string>> run_link_targets(const oxml::CT_P& paragraph, const LayoutInput& input) {
  std::vector<std::optional<std::string>> links(paragraph.runs.size());
  for (const auto& span : paragraph.hyperlinks) {
    if (!span.r_id) continue;
    auto it = input.hyperlinks.find(*span.r_id);
    if (it == input.hyperlinks.end()) continue;
    // `end_run` is exclusive and the range is cut off at the run count. Where spans overlap, the
    // later one wins.
    for (std::size_t r = span.first_run; r < span.end_run && r < links.size(); ++r) links[r] = it->second;
  }
  return links;
}

// Size, shift, colours, emphasis and font of a run's effective properties.
LResult<RunStyle> run_style(const oxml::CT_RPr& rpr, const LayoutInput& input, FontManager& fonts) {
  // Explicit values and theme values rank differently: a named font beats the theme's font, but a
  // theme colour beats an explicit one.
  RunStyle style;
  style.unscaled_size = rpr.sz ? *rpr.sz * 0.5 : 11;
  style.size = style.unscaled_size;
  std::optional<std::string> family;
  if (rpr.fonts_ascii) {
    family = rpr.fonts_ascii;
  } else if (input.theme && rpr.fonts_ascii_theme) {
    family = theme_family(input.theme, *rpr.fonts_ascii_theme);
  }
  std::optional<Color> color;
  if (input.theme && rpr.color_theme) {
    if (auto hex = input.theme->colors.get(*rpr.color_theme)) color = Color::from_hex(*hex);
  }
  // Used when no theme colour was found, also when the theme lacks the named one; "auto" leaves
  // the default colour.
  if (!color && rpr.color_val && *rpr.color_val != "auto") color = Color::from_hex(*rpr.color_val);
  style.color = color.value_or(Color{});
  style.highlight = highlight_color(rpr.highlight);
  // At 12 points a superscript is 6.96 high and raised by 3.96, a subscript is lowered by 1.68.
  // The shifts come from the unscaled size, so they do not shrink with the text.
  if (rpr.vert_align == "superscript") {
    style.size = style.unscaled_size * 0.58;
    style.shift = 0.33 * style.unscaled_size;
  } else if (rpr.vert_align == "subscript") {
    style.size = style.unscaled_size * 0.58;
    style.shift = -0.14 * style.unscaled_size;
  }
  // An explicit position, in half points, adds to the shift: 6 on a 12-point superscript gives
  // 3.96 + 3 = 6.96.
  if (rpr.position) style.shift += *rpr.position * 0.5;
  style.bold = rpr.b.value_or(false);
  style.italic = rpr.i.value_or(false);
  style.strike = rpr.strike.value_or(false);
  style.dstrike = rpr.dstrike.value_or(false);
  style.underline = rpr.u ? static_cast<std::uint8_t>(*rpr.u) : underline_absent;
  style.spacing = rpr.spacing ? *rpr.spacing / 20.0 : 0;
  auto font = fonts.resolve_font(family, style.bold, style.italic);
  if (!font) return std::unexpected(font.error());
  style.font_id = *font;
  // Fetched only now, as the size has to be the scaled one.
  auto metrics = fonts.metrics(*font, style.size);
  if (!metrics) return std::unexpected(metrics.error());
  style.metrics = *metrics;
  return style;
}

// The anchor must name an embedded picture; push_run_items checks that first. Lengths come in EMU,
// 12700 to the point, so 914400 becomes 72.
AnchoredImage anchored_image(const oxml::CT_Anchor& anchor, const LayoutInput& input) {
  AnchoredImage image;
  image.rel_id = *anchor.embed;
  image.width = anchor.cx / 12700.0;
  image.height = anchor.cy / 12700.0;
  auto it = input.images.find(image.rel_id);
  // A picture that is not found is passed as null and so takes up its full width.
  std::tie(image.opaque_right, image.opaque_width) =
      opaque_extents(it == input.images.end() ? nullptr : &it->second, image.width);
  image.dist_top = anchor.dist_t / 12700.0;
  image.dist_bottom = anchor.dist_b / 12700.0;
  image.dist_left = anchor.dist_l / 12700.0;
  image.dist_right = anchor.dist_r / 12700.0;
  image.offset_x = anchor.position_h.pos_offset.value_or(0) / 12700.0;
  image.offset_y = anchor.position_v.pos_offset.value_or(0) / 12700.0;
  image.behind_doc = anchor.behind_doc ? 1 : 0;
  // These codes are compared as plain numbers by relayout_paragraph_for_page, so renumbering the
  // enumerators would move floats on the page.
  image.wrap = static_cast<std::uint8_t>(anchor.wrap);
  image.align_x = anchor.position_h.align;
  image.align_y = anchor.position_v.align;
  image.relative_x = static_cast<std::uint8_t>(anchor.position_h.relative_from);
  image.relative_y = static_cast<std::uint8_t>(anchor.position_v.relative_from);
  return image;
}

// A page number or page count field, measured as "99" in the run's font
// without its decorations.
LResult<TextSegment> field_item(const oxml::RunField& field, const RunStyle& style, FontManager& fonts) {
  // The true number is unknown while lines are being broken, since pages are made from the
  // finished lines, so two digits hold its place.
  auto shaped = fonts.shape_text(style.font_id, "99", style.size);
  if (!shaped) return std::unexpected(shaped.error());
  RunStyle plain = style;
  plain.highlight.reset();
  plain.underline = underline_absent;
  plain.strike = plain.dstrike = false;
  plain.spacing = 0;
  TextSegment segment = segment_from(plain, "99", std::move(*shaped));
  // Each kind but page_number is taken as a page count here, so the caller must drop `other`
  // beforehand.
  segment.field = field.kind == oxml::FieldKind::page_number ? field_page_number : field_page_count;
  return segment;
}

// A footnote or endnote reference: its number raised and made smaller.
LResult<TextSegment> note_reference_item(std::int32_t id, const RunStyle& style, FontManager& fonts) {
  // On a 12-point run the mark is 6.96 high and raised by 3.96; that shift replaces the run's own
  // instead of adding to it.
  const double mark_size = 0.58 * style.size;
  std::string digits = std::to_string(id);
  auto shaped = fonts.shape_text(style.font_id, digits, mark_size);
  if (!shaped) return std::unexpected(shaped.error());
  auto mark_metrics = fonts.metrics(style.font_id, mark_size);
  if (!mark_metrics) return std::unexpected(mark_metrics.error());
  RunStyle mark = style;
  mark.size = mark_size;
  mark.metrics = *mark_metrics;
  mark.shift = 0.33 * style.size;
  mark.highlight.reset();
  mark.underline = underline_absent;
  mark.strike = mark.dstrike = false;
  mark.spacing = 0;
  TextSegment segment = segment_from(mark, std::move(digits), std::move(*shaped));
  segment.note_ref = static_cast<std::uint32_t>(id);
  return segment;
}

// The first character of the first text of a drop-cap paragraph.
struct DropCapState {
  // Set until the first text that is not empty has given up its first character, which may happen
  // several runs into the paragraph.
  bool pending = false;
  std::uint32_t lines = 2;
  std::optional<DropCap> cap;
};

DropCapState drop_cap_state(const oxml::CT_PPr& ppr) {
  DropCapState state;
  if (ppr.frame_drop_cap && (*ppr.frame_drop_cap == "drop" || *ppr.frame_drop_cap == "margin")) {
    state.pending = true;
    // A negative line count becomes 0, which later means no indented lines.
    if (ppr.frame_lines) state.lines = static_cast<std::uint32_t>(std::max(*ppr.frame_lines, 0));
  }
  return state;
}

// The inline items of one run's content; anchored pictures go to the block,
// note references to `note_ids`.
LResult<void> push_run_items(const oxml::CT_R& run, const oxml::CT_RPr& rpr, const RunStyle& style,
                             const std::optional<std::string>& link, LayoutContext& context, ParagraphBlock& block,
                             DropCapState& drop_cap, std::vector<PendingItem>& items,
                             std::vector<std::int32_t>& note_ids) {
  FontManager& fonts = context.fonts;
  for (const auto& content : run.content) {
    const std::string* run_text = nullptr;
    if (auto* text = std::get_if<oxml::RunText>(&content)) run_text = &text->text;
    // Formulas are laid out as ordinary text in the run's style.
    if (auto* math = std::get_if<oxml::RunMath>(&content)) run_text = &math->text;
    if (run_text) {
      if (run_text->empty()) continue;
      // Capitals come before the drop cap is cut off, because the change can alter the first
      // character's byte length.
      std::string s = rpr.caps.value_or(false) ? upper(*run_text) : *run_text;
      if (drop_cap.pending) {
        drop_cap.pending = false;
        const std::size_t n = first_char_length(s);
        // Shaped straight away, unlike the rest of the text: its width must be known before the
        // lines beside it are broken, and it is not part of the inline items.
        auto cap = text_segments(style, std::string_view(s).substr(0, n), fonts);
        if (!cap) return std::unexpected(cap.error());
        // One character is drawn by one font.
        drop_cap.cap = DropCap{std::move(cap->front()), drop_cap.lines, 4.0};
        // Taken out so that it is not drawn a second time in the line; a text of just that
        // character leaves no item.
        s.erase(0, n);
        if (s.empty()) continue;
      }
      items.push_back(UnshapedText{style, std::move(s), link});
    } else if (std::holds_alternative<oxml::RunTab>(content)) {
      items.push_back(InlineTab{});
    } else if (auto* br = std::get_if<oxml::RunBreak>(&content)) {
      if (br->type == oxml::BreakType::page) items.push_back(InlinePageBreak{});
      else if (br->type == oxml::BreakType::column) items.push_back(InlineColumnBreak{});
      else items.push_back(InlineLineBreak{});
    } else if (auto* drawing = std::get_if<oxml::RunDrawing>(&content)) {
      // An anchored picture takes no place in the line and goes to the block as a float, while an
      // inline one becomes an item among the text. Either is left out if it embeds no picture.
      if (auto* anchor = std::get_if<oxml::CT_Anchor>(&*drawing->drawing)) {
        if (anchor->embed) block.anchored_images.push_back(anchored_image(*anchor, context.input));
      } else if (auto* in = std::get_if<oxml::CT_Inline>(&*drawing->drawing)) {
        if (in->embed) items.push_back(InlineImage{in->cx / 12700.0, in->cy / 12700.0, *in->embed});
      }
    } else if (auto* field = std::get_if<oxml::RunField>(&content)) {
      if (field->kind == oxml::FieldKind::other) continue;
      auto segment = field_item(*field, style, fonts);
      if (!segment) return std::unexpected(segment.error());
      items.push_back(InlineText{std::move(*segment)});
    } else {
      std::int32_t id = 0;
      if (auto* f = std::get_if<oxml::RunFootnoteRef>(&content)) id = f->id;
      else if (auto* e = std::get_if<oxml::RunEndnoteRef>(&content)) id = e->id;
      auto segment = note_reference_item(id, style, fonts);
      if (!segment) return std::unexpected(segment.error());
      items.push_back(InlineText{std::move(*segment)});
      // Each id is kept once, in the order of citation, so a note cited twice in the paragraph has
      // its height counted once.
      if (std::find(note_ids.begin(), note_ids.end(), id) == note_ids.end()) note_ids.push_back(id);
    }
  }
  return {};
}

// The paragraph's logical text, with the byte where each item's part of it
// starts: tabs as tabs, breaks as line separators, pictures and list
// markers as object replacement characters.
std::string logical_text(const std::vector<PendingItem>& pending, std::vector<std::size_t>& starts) {
  // `starts` must come in empty, as entry i has to match item i. The text "ab", a picture and the
  // text "c" give 0, 2 and 5, because the object replacement character takes 3 bytes.
  std::string text;
  starts.reserve(pending.size());
  for (const auto& entry : pending) {
    starts.push_back(text.size());
    if (auto* unshaped = std::get_if<UnshapedText>(&entry)) {
      text += unshaped->text;
      continue;
    }
    const InlineItem& item = std::get<InlineItem>(entry);
    if (auto* t = std::get_if<InlineText>(&item)) {
      // Field and note digits take part as real text, so their levels are worked out as for other
      // numbers.
      text += t->segment.text;
    } else if (std::holds_alternative<InlineTab>(item)) {
      text += '\t';
    } else if (std::holds_alternative<InlineLineBreak>(item) || std::holds_alternative<InlinePageBreak>(item) ||
               std::holds_alternative<InlineColumnBreak>(item)) {
      text += "\u2028";
    } else {
      text += "\uFFFC";
    }
  }
  return text;
}

// The paragraph's texts shaped: each cut where its bidirectional level
// changes and shaped in that level's direction. Without a right-to-left
// level each text is shaped as its scripts ask.
LResult<std::vector<InlineItem>> shape_texts(std::vector<PendingItem>&& pending, bool right_to_left, FontManager& fonts) {
  // The levels are computed over the joined text and not item by item, since a character's level
  // can depend on neighbours in other runs. They are looked up by byte, at an item's start plus
  // the offset within it.
  std::vector<std::size_t> starts;
  const std::vector<std::uint8_t> levels = embedding_levels(logical_text(pending, starts), right_to_left);
  std::vector<InlineItem> items;
  items.reserve(pending.size());
  for (std::size_t i = 0; i < pending.size(); ++i) {
    auto* unshaped = std::get_if<UnshapedText>(&pending[i]);
    if (!unshaped) {
      InlineItem& item = std::get<InlineItem>(pending[i]);
      // Page numbers and note marks, shaped as digits, go where their level puts them.
      if (auto* t = std::get_if<InlineText>(&item); t && !levels.empty() && !t->segment.text.empty()) {
        t->segment.bidi_level = levels[starts[i]];
      }
      items.push_back(std::move(item));
      continue;
    }
    const std::string_view text = unshaped->text;
    // Each round takes the longest stretch of one level: five bytes with levels 0 0 0 1 1 give [0,
    // 3) and [3, 5). Without levels the first round takes the whole text.
    for (std::size_t begin = 0, end = 0; begin < text.size(); begin = end) {
      const std::uint8_t level = levels.empty() ? 0 : levels[starts[i] + begin];
      end = levels.empty() ? text.size() : begin + 1;
      while (end < text.size() && levels[starts[i] + end] == level) ++end;
      // In the Unicode bidirectional algorithm odd levels run right to left and even ones left to
      // right.
      const Direction direction = levels.empty() ? Direction::from_script
                                  : level % 2 == 1 ? Direction::right_to_left
                                                   : Direction::left_to_right;
      auto segments = text_segments(unshaped->style, text.substr(begin, end - begin), fonts, direction);
      if (!segments) return std::unexpected(segments.error());
      for (auto& segment : *segments) {
        // Set on each piece, as one text may have been cut by level and again by font.
        segment.hyperlink = unshaped->link;
        segment.bidi_level = level;
        items.push_back(InlineText{std::move(segment)});
      }
    }
  }
  return items;
}

// Takes indents, alignment and direction from the block, so set_block_properties must have run.
// The result is also stored in the block, where relayout_paragraph_for_page starts from it.
LineBreakParams line_break_params(const oxml::CT_PPr& ppr, const ParagraphBlock& block, const std::optional<DropCap>& drop_cap,
                                  double available_width) {
  LineBreakParams params;
  if (ppr.tabs) {
    for (const auto& tab : *ppr.tabs) {
      params.tab_stops.push_back(
          TabStop{tab.pos, static_cast<std::uint8_t>(tab.val), static_cast<std::uint8_t>(tab.leader)});
    }
  }
  // The first lines make room for the drop cap: a cap 20 wide over 3 lines gives insets of 24, 24
  // and 24. The 4.0 is the same value that push_run_items stores in the DropCap.
  if (drop_cap) params.line_left_insets.assign(drop_cap->lines, drop_cap->segment.width + 4.0);
  params.line_rule = ppr.spacing_line_rule;
  params.line_value = ppr.spacing_line;
  params.available_width = available_width;
  params.indent_left = block.indent_left;
  params.indent_right = block.indent_right;
  params.first_line = ppr.ind_first_line.value_or(0) / 20.0;
  params.hanging = ppr.ind_hanging.value_or(0) / 20.0;
  params.alignment = block.alignment;
  params.right_to_left = block.right_to_left;
  return params;
}

// The height of each cited note's paragraphs at this width; a note reached
// again while it is being measured counts 0.
void measure_notes(const std::vector<std::int32_t>& note_ids, LayoutContext& context, double available_width,
                   ParagraphBlock& block) {
  const LayoutInput& input = context.input;
  for (std::int32_t id : note_ids) {
    const oxml::CT_FtnEdn* note = nullptr;
    if (input.footnotes) note = input.footnotes->get_by_id(id);
    if (!note && input.endnotes) note = input.endnotes->get_by_id(id);
    // A reference to a note that does not exist keeps its mark in the text but takes no room at
    // the foot of the page.
    if (!note) continue;
    double total = 0;
    // Laying out a note's paragraphs comes back here for the notes they cite, so a note that cites
    // itself, directly or through another, would recurse without end.
    if (!context.notes_in_progress.contains(id)) {
      context.notes_in_progress.insert(id);
      for (const auto& p : note->paragraphs) {
        // A note paragraph that cannot be laid out adds no height and does not make the citing
        // paragraph fail.
        if (auto laid = layout_paragraph(p, context, available_width)) total += laid->height();
      }
      // Taken out again so that a later paragraph citing the same note measures it anew.
      context.notes_in_progress.erase(id);
    }
    // Notes without height are not recorded, so they do not trigger the extra space the paginator
    // adds for a page's first note.
    if (total > 0) block.note_heights.emplace_back(id, total);
  }
}

}  // namespace

// Looks only at the merged properties and leaves the context unchanged, so asking does not
// generate a marker.
bool takes_list_number(const oxml::CT_P& paragraph, const LayoutContext& context) {
  return context.input.numbering && effective_paragraph_properties(paragraph, context.styles).num_id.has_value();
}

// Returns the first error from fonts or shaping instead of a partial block.
LResult<ParagraphBlock> layout_paragraph(const oxml::CT_P& paragraph, LayoutContext& context, double available_width) {
  const oxml::CT_PPr ppr = effective_paragraph_properties(paragraph, context.styles);
  const std::optional<std::string_view> p_style =
      paragraph.p_pr && paragraph.p_pr->p_style ? std::optional<std::string_view>(*paragraph.p_pr->p_style)
                                                : std::nullopt;
  ParagraphBlock block;
  set_block_properties(block, ppr);
  DropCapState drop_cap = drop_cap_state(ppr);

  std::vector<PendingItem> pending;
  // Comes before the runs because items are laid out in the order they are pushed, and the marker
  // has to open the first line.
  if (auto marker = push_list_marker(ppr, p_style, context, pending); !marker) return std::unexpected(marker.error());

  const auto links = run_link_targets(paragraph, context.input);
  std::vector<std::int32_t> note_ids;
  for (std::size_t r = 0; r < paragraph.runs.size(); ++r) {
    const oxml::CT_R& run = paragraph.runs[r];
    std::optional<std::string_view> r_style;
    if (run.r_pr && run.r_pr->r_style) r_style = *run.r_pr->r_style;
    // Styles, then the paragraph mark's properties, then the run's own.
    oxml::CT_RPr rpr = context.styles.run_properties(p_style, r_style);
    if (ppr.r_pr) rpr.merge_from(*ppr.r_pr);
    if (run.r_pr) rpr.merge_from(*run.r_pr);
    // Hidden runs are skipped before their font is resolved, so they add no text, breaks or notes,
    // cannot fail, and leave a waiting drop cap for the next visible run.
    if (rpr.vanish.value_or(false)) continue;
    auto style = run_style(rpr, context.input, context.fonts);
    if (!style) return std::unexpected(style.error());
    auto pushed = push_run_items(run, rpr, *style, links[r], context, block, drop_cap, pending, note_ids);
    if (!pushed) return std::unexpected(pushed.error());
  }
  auto items = shape_texts(std::move(pending), block.right_to_left, context.fonts);
  if (!items) return std::unexpected(items.error());

  // Must come before the drop cap, items and parameters are moved into the block below, as both
  // this call and the line breaking read them.
  LineBreakParams params = line_break_params(ppr, block, drop_cap.cap, available_width);
  block.lines = break_into_lines(*items, params, context.fonts);
  block.drop_cap = std::move(drop_cap.cap);
  // Kept so that the paginator can break the paragraph again around floats without shaping it
  // anew.
  block.inline_items = std::move(*items);
  block.break_params = std::move(params);
  measure_notes(note_ids, context, available_width, block);
  return block;
}

}  // namespace olv::dovrex::layout
