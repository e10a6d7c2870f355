/*
 * Takes a parsed document to finished pages. The body is cut into sections, the blocks of a
 * section are laid out as pagination pulls them from a small window, and each page is completed
 * (page number, background, picture bytes, notes) before it goes to the caller's sink. One layout
 * context with its list counters and fonts serves bodies, headers, footers and notes, so the order
 * in which they are laid out decides the list numbers. Whole-document and single-page layout are
 * both thin sinks over the same page-by-page run, and they fill in the page count afterwards,
 * since it is known only at the end.
 */
#include "document-page-renderer/markdown_converters/dovrex/layout/engine.h"

#include <algorithm>
#include <charconv>
#include <deque>
#include <memory>

#include <fmt/format.h>

#include "document-page-renderer/markdown_converters/dovrex/layout/paginator.h"
#include "document-page-renderer/markdown_converters/dovrex/layout/paragraph.h"
#include "document-page-renderer/markdown_converters/dovrex/layout/table.h"

namespace olv::dovrex::layout {
namespace {

// The whole text must be one number from 1 to 9, with at most one leading plus sign. "3" and "+3"
// give 3; "", "0", "10" and "1Char" give nothing, so a style id such as "Heading1Char" is no
// heading.
std::optional<std::uint32_t> parse_level(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < 1 || value > 9) return std::nullopt;
  return value;
}

// Checks the byte structure: the lead byte sets the length and each byte after it must have the
// form 10xxxxxx. A lead byte of 0xE2 announces three bytes, because 0xE2 >> 4 is 14. The values of
// the decoded characters are not examined.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // A stray continuation byte gives n = 0. The size test rejects a sequence cut off by the end
    // of the text before the inner loop would read past it.
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

// A plain text search, not an XML parse: `name` carries its own equals sign, the opening quote is
// added here, and the first match decides. A value that is not six bytes long, such as "auto",
// counts as absent.
std::optional<std::string> attribute_value(std::string_view text, std::string_view name) {
  const std::string needle = std::string(name) + "\"";
  auto at = text.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  auto start = at + needle.size();
  auto end = text.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  std::string value(text.substr(start, end - start));
  if (value.size() != 6) return std::nullopt;
  return value;
}

// Nothing is returned when no reference leads to a part, which differs from a content whose lists
// are empty because the parts found have no paragraphs. Paragraphs are laid out through the shared
// context, so the caller must have laid out the body first wherever these paragraphs take list
// numbers.
LResult<std::optional<HeaderFooterContent>> layout_header_footer(const oxml::CT_SectPr* sect_pr,
                                                                 LayoutContext& context) {
  if (!sect_pr) return std::optional<HeaderFooterContent>{};
  const PageGeometry g = PageGeometry::from_sect_pr(sect_pr);
  const double width = g.content_width();
  HeaderFooterContent content;
  bool resolved = false;
  auto walk = [&](const std::vector<oxml::CT_HdrFtrRef>& refs,
                  const std::map<std::string, std::vector<oxml::CT_P>>& parts, std::vector<ParagraphBlock>& default_list,
                  std::vector<ParagraphBlock>& first_list) -> LResult<void> {
    if (parts.empty()) return {};
    for (const auto& ref : refs) {
      // Even-page references are passed over here and in `header_footer_numbers_lists`; the two
      // must pick the same parts, or list items could be numbered ahead of the body.
      if (ref.type == oxml::HdrFtrType::even) continue;
      auto it = parts.find(ref.id);
      if (it == parts.end()) continue;
      resolved = true;
      auto& list = ref.type == oxml::HdrFtrType::first ? first_list : default_list;
      for (const auto& p : it->second) {
        auto laid = layout_paragraph(p, context, width);
        if (!laid) return std::unexpected(laid.error());
        list.push_back(std::move(*laid));
      }
    }
    return {};
  };
  // Headers go before footers, which is also the order in which their list items would count.
  if (auto r = walk(sect_pr->header_refs, context.input.headers, content.default_header, content.first_header); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = walk(sect_pr->footer_refs, context.input.footers, content.default_footer, content.first_footer); !r) {
    return std::unexpected(r.error());
  }
  if (!resolved) return std::optional<HeaderFooterContent>{};
  return std::optional<HeaderFooterContent>{std::move(content)};
}

}  // namespace

std::string LayoutError::text() const {
  switch (kind) {
    case font_not_found: return "font not found: " + message;
    case font_parse: return "font parsing error: " + message;
    case shaping: return "shaping error: " + message;
    case layout: break;
  }
  return "layout error: " + message;
}

// Reads the first six characters after any leading # signs as three hex pairs. "#FF8000" gives 1,
// 128/255 (about 0.502) and 0, with alpha 1. Text shorter than six characters gives the default
// colour, and a pair that is not hex counts as 0 without spoiling the other two.
Color Color::from_hex(std::string_view text) {
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() < 6) return Color{};
  auto pair = [&](std::size_t at) -> double {
    std::string_view p = text.substr(at, 2);
    if (!p.empty() && p.front() == '+') p.remove_prefix(1);
    if (p.empty()) return 0;
    unsigned value = 0;
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), value, 16);
    if (ec != std::errc() || end != p.data() + p.size()) return 0;
    return value / 255.0;
  };
  return Color{pair(0), pair(2), pair(4), 1};
}

double ParagraphBlock::height() const {
  double h = top_offset;
  for (const auto& line : lines) h += line.height;
  return h;
}

// Section sizes are in twentieths of a point, so a page width of 12240 becomes 612. Each missing
// value falls back by itself to US Letter with one-inch margins and half-inch header and footer
// distances; a null section gives the struct's own defaults.
PageGeometry PageGeometry::from_sect_pr(const oxml::CT_SectPr* s) {
  PageGeometry g;
  if (!s) return g;
  auto pt = [](std::optional<std::int32_t> v, double fallback) { return v ? *v / 20.0 : fallback; };
  g.page_width = pt(s->pg_w, 612);
  g.page_height = pt(s->pg_h, 792);
  g.margin_top = pt(s->mar_top, 72);
  g.margin_right = pt(s->mar_right, 72);
  g.margin_bottom = pt(s->mar_bottom, 72);
  g.margin_left = pt(s->mar_left, 72);
  g.header_distance = pt(s->mar_header, 36);
  g.footer_distance = pt(s->mar_footer, 36);
  return g;
}

std::optional<std::uint32_t> heading_level(std::string_view style_id, const StyleSheet& styles) {
  // An id that starts with "Heading" is decided by the id alone: if the rest is no level, the
  // style's name is not consulted. Other ids go by the name, so a style named "heading 2" gives 2
  // whatever its id is.
  if (style_id.starts_with("Heading")) return parse_level(style_id.substr(7));
  const oxml::CT_Style* style = styles.find(style_id);
  if (style && style->name && style->name->starts_with("heading ")) {
    return parse_level(std::string_view(*style->name).substr(8));
  }
  return std::nullopt;
}

namespace {

// One block of the body laid out (a paragraph with its heading level);
// nothing for the block elements the layout skips.
LResult<std::optional<LayoutBlock>> lay_out_body_block(const oxml::Block& block, LayoutContext& context, double width) {
  if (auto* p = std::get_if<oxml::CT_P>(&block)) {
    auto laid = layout_paragraph(*p, context, width);
    if (!laid) return std::unexpected(laid.error());
    // A paragraph without an explicit style gets no outline level. The outline text is taken from
    // the source paragraph, not from the broken lines.
    if (p->p_pr && p->p_pr->p_style) {
      if (auto level = heading_level(*p->p_pr->p_style, context.styles)) {
        laid->outline_level = *level;
        laid->outline_text = p->text();
      }
    }
    return std::optional<LayoutBlock>(std::move(*laid));
  }
  if (auto* t = std::get_if<oxml::CT_Tbl>(&block)) {
    auto laid = layout_table(*t, context, width);
    if (!laid) return std::unexpected(laid.error());
    return std::optional<LayoutBlock>(std::move(*laid));
  }
  return std::optional<LayoutBlock>();
}

// A section of the body: its blocks [begin, end) and the sectPr ending it
// (the body's final one, or none, for the last).
struct BodySection {
  std::size_t begin = 0, end = 0;
  // Points into the input document, which must outlive the section. Null stands for default
  // geometry and no header or footer.
  const oxml::CT_SectPr* sect = nullptr;
};

// Every paragraph carrying a sectPr ends a section; there is always one.
std::vector<BodySection> body_sections(const oxml::CT_Document& document, const oxml::CT_SectPr* final_sect) {
  std::vector<BodySection> sections;
  std::size_t begin = 0;
  for (std::size_t i = 0; i < document.body.size(); ++i) {
    if (auto* p = std::get_if<oxml::CT_P>(&document.body[i]); p && p->p_pr && p->p_pr->sect_pr) {
      // The paragraph carrying the sectPr belongs to the section it ends, hence i + 1. In a body
      // of five blocks with a sectPr at index 2, the sections are [0, 3) and [3, 5).
      sections.push_back(BodySection{begin, i + 1, &*p->p_pr->sect_pr});
      begin = i + 1;
    }
  }
  // Added even when no blocks are left: a sectPr on the last of five blocks yields a final section
  // [5, 5).
  sections.push_back(BodySection{begin, document.body.size(), final_sect});
  return sections;
}

// A section's blocks, each laid out (at the section's width) when
// pagination first asks for it and dropped once it is placed, so that only
// about a page of them is held at a time. A block that fails to lay out
// ends the section's blocks and is kept as the error.
class SectionBlocks final : public BlockSource {
 public:
  SectionBlocks(LayoutContext& context, const BodySection& range)
      : context_(context), range_(range), width_(PageGeometry::from_sect_pr(range.sect).content_width()),
        next_(range.begin) {}

  // `i` counts laid-out blocks, not body elements, since skipped elements take up no index. Null
  // means released, past the end or failed, so a caller that reaches null has to ask `error` which
  // it was. The pointer stays good until its block is released, because growing a deque at the end
  // leaves its elements in place.
  const LayoutBlock* at(std::size_t i) override {
    if (i < first_) return nullptr;
    // With first_ = 3 and two blocks in the window, blocks 3 and 4 are ready and asking for 5 lays
    // out more. It is a loop because a skipped body element moves next_ on without adding a block.
    while (i >= first_ + window_.size()) {
      // Once an error is kept, nothing further is laid out, so the element that failed is not
      // tried again and the list counters stop there.
      if (error_ || next_ >= range_.end) return nullptr;
      auto laid = lay_out_body_block(context_.input.document.body[next_++], context_, width_);
      if (!laid) {
        error_ = std::move(laid.error());
        return nullptr;
      }
      if (*laid) window_.push_back(std::move(**laid));
    }
    return &window_[i - first_];
  }

  void release_before(std::size_t i) override {
    // Stops when the window runs empty, even if `i` lies further on. That keeps first_ +
    // window_.size() equal to the number of blocks laid out so far, on which `at` relies.
    while (first_ < i && !window_.empty()) {
      window_.pop_front();
      ++first_;
    }
  }

  // Every block laid out now (and held until placed).
  void lay_out_all() {
    // Starts at the first block not yet laid out. The loop ends in the same way at the section's
    // end and at a failure, so the caller must look at `error` afterwards.
    for (std::size_t i = first_ + window_.size(); at(i); ++i) {
    }
  }

  const std::optional<LayoutError>& error() const { return error_; }

 private:
  LayoutContext& context_;
  BodySection range_;
  double width_;
  std::size_t next_;                // the next body element to lay out
  std::deque<LayoutBlock> window_;  // laid out and not yet released
  std::size_t first_ = 0;           // the section's index of window_.front()
  std::optional<LayoutError> error_;
};

// Whether a header or footer of the section is a list item: list numbers
// count on from the body's, so such a section's body is laid out first.
bool header_footer_numbers_lists(const oxml::CT_SectPr* sect, const LayoutContext& context) {
  if (!sect) return false;
  auto numbered = [&](const std::vector<oxml::CT_HdrFtrRef>& refs,
                      const std::map<std::string, std::vector<oxml::CT_P>>& parts) {
    for (const auto& ref : refs) {
      if (ref.type == oxml::HdrFtrType::even) continue;
      auto it = parts.find(ref.id);
      if (it == parts.end()) continue;
      for (const auto& p : it->second) {
        if (takes_list_number(p, context)) return true;
      }
    }
    return false;
  };
  return numbered(sect->header_refs, context.input.headers) || numbered(sect->footer_refs, context.input.footers);
}

// Whether a footnote or endnote is a list item: the notes drawn under the
// pages then count their list numbers on after the whole body's.
bool notes_number_lists(const LayoutContext& context) {
  // Goes through the notes whether or not the body cites them, because the citations on a page are
  // known only once it is paginated, too late to change the order of layout.
  for (const auto* notes : {&context.input.footnotes, &context.input.endnotes}) {
    if (!*notes) continue;
    for (const auto& note : (*notes)->notes) {
      for (const auto& p : note.paragraphs) {
        if (takes_list_number(p, context)) return true;
      }
    }
  }
  return false;
}

// The page colour of the document's background element, when it names one.
std::optional<Color> background_color(const LayoutInput& input) {
  if (!input.document.background) return std::nullopt;
  std::string_view xml = *input.document.background;
  // Text that is not well-formed counts as empty, so both lookups miss and the page gets no
  // background.
  if (!valid_utf8(xml)) xml = {};
  auto value = attribute_value(xml, "w:color=");
  if (!value) value = attribute_value(xml, "color=");
  if (!value) return std::nullopt;
  return Color::from_hex(*value);
}

// The fields of one kind show `value`, shaped in their own font and size; a
// field that cannot be shaped keeps its placeholder.
void show_field(PageFrame& page, std::uint8_t field, std::uint32_t value, const FontManager& fonts) {
  const std::string text = std::to_string(value);
  for (auto& element : page.elements) {
    auto* t = std::get_if<TextElement>(&element);
    if (!t || t->field != field) continue;
    auto shaped = fonts.shape_text(t->font_id, text, t->font_size);
    if (!shaped) continue;
    t->text = text;
    t->glyph_ids = std::move(shaped->glyph_ids);
    t->advances = std::move(shaped->advances);
  }
}

void fill_pictures(PageFrame& page, const LayoutInput& input) {
  if (input.images.empty()) return;
  for (auto& element : page.elements) {
    auto* image = std::get_if<ImageElement>(&element);
    // Pictures that already have bytes are left alone. An id without an entry in the input leaves
    // the element as it is, and the page still goes out.
    if (!image || !image->rel_id || !image->data.empty()) continue;
    if (auto it = input.images.find(*image->rel_id); it != input.images.end()) {
      image->data = it->second.data;
      image->content_type = it->second.content_type;
    }
  }
}

// The notes cited on the page, below a separator at the page's foot.
void add_note_area(PageFrame& page, LayoutContext& context, const PageGeometry& g) {
  const LayoutInput& input = context.input;
  FontManager& fonts = context.fonts;
  std::vector<std::uint32_t> ids;
  for (const auto& element : page.elements) {
    if (auto* text = std::get_if<TextElement>(&element); text && text->note_ref) {
      // Citations are kept in the order of the page's elements, each id once: 2, 1, 2 gives the
      // notes 2 and 1.
      if (std::find(ids.begin(), ids.end(), *text->note_ref) == ids.end()) ids.push_back(*text->note_ref);
    }
  }
  std::vector<std::pair<std::int32_t, std::vector<ParagraphBlock>>> notes;
  for (std::uint32_t raw : ids) {
    const auto id = static_cast<std::int32_t>(raw);
    const oxml::CT_FtnEdn* note = input.footnotes ? input.footnotes->get_by_id(id) : nullptr;
    // Footnotes and endnotes are looked up by the same number, and a footnote with that id wins.
    // An id found in neither is skipped.
    if (!note && input.endnotes) note = input.endnotes->get_by_id(id);
    if (!note) continue;
    std::vector<ParagraphBlock> blocks;
    // The id stands in the shared context only while this note's own paragraphs are laid out; it
    // must be taken out again before the next note.
    context.notes_in_progress.insert(id);
    for (const auto& p : note->paragraphs) {
      // A note paragraph that fails to lay out is left out, and the page still goes to the caller.
      if (auto laid = layout_paragraph(p, context, g.content_width())) blocks.push_back(std::move(*laid));
    }
    context.notes_in_progress.erase(id);
    notes.emplace_back(id, std::move(blocks));
  }
  if (notes.empty()) return;
  double total = 0;
  for (const auto& [id, blocks] : notes) {
    for (const auto& b : blocks) total += b.height();
  }
  // Measured up from the bottom margin: on a page 792 high with a margin of 72 and notes totalling
  // 30, the separator lies at 684 and the notes start at 690, leaving their 30 points down to 720.
  // All heights must therefore be known before anything is placed.
  const double y0 = page.height - g.margin_bottom - total - 6;
  page.elements.push_back(
      LineElement{std::nullopt, g.margin_left, y0, g.margin_left + 0.33 * g.content_width(), y0, 0.5, Color{}});
  double y = y0 + 6;
  for (const auto& [id, blocks] : notes) {
    for (const auto& b : blocks) {
      auto serif = fonts.resolve_font(std::string("serif"), false, false);
      const std::string number = std::to_string(id);
      if (serif) {
        if (auto shaped = fonts.shape_text(*serif, number, 4.64)) {
          TextElement marker;
          marker.glyph_ids = std::move(shaped->glyph_ids);
          marker.advances = std::move(shaped->advances);
          marker.text = number;
          marker.x = g.margin_left;
          // The number is set in small type with its baseline 2.64 above that of the paragraph's
          // first line.
          marker.y = y + (b.lines.empty() ? 0 : b.lines.front().ascent) - 2.64;
          marker.font_size = 4.64;
          marker.font_id = *serif;
          page.elements.push_back(std::move(marker));
        }
      }
      for (const auto& line : b.lines) {
        // Note text starts 12 points in, which leaves room for the number at the margin.
        double x = g.margin_left + 12;
        for (const auto& item : line.items) {
          const TextSegment* s = nullptr;
          if (auto* t = std::get_if<LineText>(&item)) s = &t->segment;
          else if (auto* m = std::get_if<LineMarker>(&item)) s = &m->segment;
          if (!s) continue;
          TextElement text;
          text.glyph_ids = s->glyph_ids;
          text.advances = s->advances;
          text.text = s->text;
          text.x = x;
          text.y = y + line.ascent - s->baseline_shift;
          text.font_size = s->font_size;
          text.color = s->color;
          text.font_id = s->font_id;
          text.bold = s->bold;
          text.italic = s->italic;
          page.elements.push_back(std::move(text));
          x += s->width;
        }
        y += line.height;
      }
    }
  }
}

}  // namespace

LResult<LayoutSummary> Engine::layout_pages(const LayoutInput& input, const PageSink& visit) {
  // The document's fonts stay in the engine's font manager after the call, so a later document
  // laid out by the same engine finds them too. The list counters below start afresh.
  if (!input.fonts.empty()) fonts_.load_additional_fonts(input.fonts);
  NumberingState numbering;
  LayoutContext context{input, fonts_, numbering, {}};
  const oxml::CT_SectPr* final_sect = input.document.sect_pr ? &*input.document.sect_pr : nullptr;

  // Each page is finished as pagination hands it over: its page number, the
  // background, its pictures' bytes and its notes.
  const std::optional<Color> background = background_color(input);
  const bool has_notes = input.footnotes || input.endnotes;
  const PageGeometry final_geometry = PageGeometry::from_sect_pr(final_sect);
  // Runs once for each page, before the next one is handed over. The count field is left alone,
  // since later sections can still add pages.
  const PageSink finish = [&](PageFrame&& page) {
    show_field(page, field_page_number, page.page_number, fonts_);
    if (background) {
      // Put at the front of the list, ahead of the elements already placed, so that painting in
      // list order leaves the page's content on top.
      page.elements.insert(page.elements.begin(), RectElement{0, 0, page.width, page.height, *background});
    }
    fill_pictures(page, input);
    if (has_notes) add_note_area(page, context, final_geometry);
    visit(std::move(page));
  };

  // A section's header and footer are laid out after its body, and the
  // notes under the pages after every section, as far as list numbers can
  // tell: the body is laid out as pagination goes only when neither the
  // section's header and footer nor any note is a list item.
  const bool whole_body_first = notes_number_lists(context);
  struct Planned {
    Section frame;  // geometry, header and footer; the blocks come from `blocks`
    // Held by pointer so that a section's blocks can be dropped as soon as its pages are out,
    // while the plan itself can still be moved into `all`.
    std::unique_ptr<SectionBlocks> blocks;
  };
  auto plan = [&](const BodySection& range) -> LResult<Planned> {
    Planned planned;
    planned.frame.geometry = PageGeometry::from_sect_pr(range.sect);
    planned.frame.title_page = range.sect && range.sect->title_pg.value_or(false);
    planned.blocks = std::make_unique<SectionBlocks>(context, range);
    if (whole_body_first || header_footer_numbers_lists(range.sect, context)) planned.blocks->lay_out_all();
    // `lay_out_all` reports nothing by itself, so a failure is picked up here, before the header
    // and footer are laid out.
    if (planned.blocks->error()) return std::unexpected(*planned.blocks->error());
    auto hf = layout_header_footer(range.sect, context);
    if (!hf) return std::unexpected(hf.error());
    planned.frame.header_footer = std::move(*hf);
    return planned;
  };
  LayoutSummary summary;
  auto paginate_planned = [&](Planned& planned) -> LResult<void> {
    // The count so far goes in and this section's own count comes back: after sections of 3 and 2
    // pages the summary stands at 5.
    SectionPages pages = paginate_section(planned.frame, *planned.blocks, fonts_, summary.page_count, finish);
    // A failed block looks like the end of the section to the paginator, so the error has to be
    // checked after it returns. Pages from before the failure have already reached `visit`.
    if (planned.blocks->error()) return std::unexpected(*planned.blocks->error());
    summary.page_count += pages.pages;
    for (auto& entry : pages.outline) summary.outline.push_back(std::move(entry));
    planned.blocks.reset();
    return {};
  };

  const std::vector<BodySection> ranges = body_sections(input.document, final_sect);
  std::vector<Planned> all;
  // Normally each section is planned and paginated before the next is planned. When a note is a
  // list item, the sections are all planned first and paginated in the loop below, so that note
  // numbers come after the body's; the blocks of the whole document are then held at once.
  for (const auto& range : ranges) {
    auto planned = plan(range);
    if (!planned) return std::unexpected(planned.error());
    if (whole_body_first) {
      all.push_back(std::move(*planned));
    } else if (auto paged = paginate_planned(*planned); !paged) {
      return std::unexpected(paged.error());
    }
  }
  for (auto& planned : all) {
    if (auto paged = paginate_planned(planned); !paged) return std::unexpected(paged.error());
  }

  if (input.core_properties) {
    DocumentMetadata metadata;
    metadata.title = input.core_properties->title;
    metadata.author = input.core_properties->creator;
    metadata.subject = input.core_properties->subject;
    metadata.keywords = input.core_properties->keywords;
    summary.metadata = std::move(metadata);
  }
  return summary;
}

void Engine::show_page_count(PageFrame& page, std::uint32_t count) const {
  show_field(page, field_page_count, count, fonts_);
}

LResult<std::optional<PageFrame>> Engine::layout_page(const LayoutInput& input, std::uint32_t index) {
  std::optional<PageFrame> wanted;
  auto summary = layout_pages(input, [&](PageFrame&& page) {
    // Compared in 64 bits, so that the largest 32-bit index does not wrap round to 0 when 1 is
    // added. The run goes on after the wanted page is found, because the page-count field needs
    // the total.
    if (page.page_number == std::uint64_t{index} + 1) wanted = std::move(page);
  });
  if (!summary) return std::unexpected(summary.error());
  if (wanted) show_page_count(*wanted, summary->page_count);
  return wanted;
}

LResult<LayoutResult> Engine::layout(const LayoutInput& input) {
  LayoutResult result;
  auto summary = layout_pages(input, [&](PageFrame&& page) { result.pages.push_back(std::move(page)); });
  if (!summary) return std::unexpected(summary.error());
  for (auto& page : result.pages) show_page_count(page, summary->page_count);
  // Read after the last page, since pagination and notes can load further fonts while pages are
  // being made.
  result.fonts = fonts_.all_font_data();
  result.outline = std::move(summary->outline);
  result.metadata = std::move(summary->metadata);
  return result;
}

LResult<LayoutResult> layout_document(const LayoutInput& input) {
  Engine engine;
  return engine.layout(input);
}

}  // namespace olv::dovrex::layout
