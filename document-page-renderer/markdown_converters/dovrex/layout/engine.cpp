#include "document-page-renderer/markdown_converters/dovrex/layout/engine.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "document-page-renderer/markdown_converters/dovrex/layout/paginator.h"
#include "document-page-renderer/markdown_converters/dovrex/layout/paragraph.h"
#include "document-page-renderer/markdown_converters/dovrex/layout/table.h"

namespace olv::dovrex::layout {
namespace {

std::optional<std::uint32_t> parse_level(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < 1 || value > 9) return std::nullopt;
  return value;
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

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
  if (style_id.starts_with("Heading")) return parse_level(style_id.substr(7));
  const oxml::CT_Style* style = styles.find(style_id);
  if (style && style->name && style->name->starts_with("heading ")) {
    return parse_level(std::string_view(*style->name).substr(8));
  }
  return std::nullopt;
}

LResult<LayoutResult> Engine::layout(const LayoutInput& input) {
  if (!input.fonts.empty()) fonts_.load_additional_fonts(input.fonts);
  NumberingState numbering;
  LayoutContext context{input, fonts_, numbering, {}};

  const oxml::CT_SectPr* final_sect = input.document.sect_pr ? &*input.document.sect_pr : nullptr;
  std::vector<Section> sections;
  std::vector<LayoutBlock> pending;

  // Each block is laid out at the width of the section it belongs to: the
  // section ended by the next paragraph carrying a sectPr, else the final one.
  std::vector<const oxml::CT_SectPr*> block_section(input.document.body.size(), final_sect);
  {
    const oxml::CT_SectPr* current = final_sect;
    for (std::size_t i = input.document.body.size(); i-- > 0;) {
      if (auto* p = std::get_if<oxml::CT_P>(&input.document.body[i]); p && p->p_pr && p->p_pr->sect_pr) {
        current = &*p->p_pr->sect_pr;
      }
      block_section[i] = current;
    }
  }

  for (std::size_t i = 0; i < input.document.body.size(); ++i) {
    const auto& block = input.document.body[i];
    const double width = PageGeometry::from_sect_pr(block_section[i]).content_width();
    if (auto* p = std::get_if<oxml::CT_P>(&block)) {
      auto laid = layout_paragraph(*p, context, width);
      if (!laid) return std::unexpected(laid.error());
      if (p->p_pr && p->p_pr->p_style) {
        if (auto level = heading_level(*p->p_pr->p_style, context.styles)) {
          laid->outline_level = *level;
          laid->outline_text = p->text();
        }
      }
      pending.emplace_back(std::move(*laid));
      if (p->p_pr && p->p_pr->sect_pr) {
        const oxml::CT_SectPr* sect = &*p->p_pr->sect_pr;
        Section section;
        section.geometry = PageGeometry::from_sect_pr(sect);
        section.title_page = sect->title_pg.value_or(false);
        auto hf = layout_header_footer(sect, context);
        if (!hf) return std::unexpected(hf.error());
        section.header_footer = std::move(*hf);
        section.blocks = std::move(pending);
        pending.clear();
        sections.push_back(std::move(section));
      }
    } else if (auto* t = std::get_if<oxml::CT_Tbl>(&block)) {
      auto laid = layout_table(*t, context, width);
      if (!laid) return std::unexpected(laid.error());
      pending.emplace_back(std::move(*laid));
    }
  }
  {
    Section section;
    section.geometry = PageGeometry::from_sect_pr(final_sect);
    section.title_page = final_sect && final_sect->title_pg.value_or(false);
    auto hf = layout_header_footer(final_sect, context);
    if (!hf) return std::unexpected(hf.error());
    section.header_footer = std::move(*hf);
    section.blocks = std::move(pending);
    sections.push_back(std::move(section));
  }

  Pagination pagination = paginate_sections(sections, fonts_);
  LayoutResult result;
  result.pages = std::move(pagination.pages);
  result.outline = std::move(pagination.outline);

  // Page-number fields.
  const std::size_t page_count = result.pages.size();
  for (auto& page : result.pages) {
    for (auto& element : page.elements) {
      auto* text = std::get_if<TextElement>(&element);
      if (!text || text->field == field_none) continue;
      std::string value = std::to_string(text->field == field_page_number ? page.page_number : page_count);
      auto shaped = fonts_.shape_text(text->font_id, value, text->font_size);
      if (!shaped) continue;
      text->text = std::move(value);
      text->glyph_ids = std::move(shaped->glyph_ids);
      text->advances = std::move(shaped->advances);
    }
  }

  // Background.
  if (input.document.background) {
    std::string_view xml = *input.document.background;
    if (!valid_utf8(xml)) xml = {};
    auto value = attribute_value(xml, "w:color=");
    if (!value) value = attribute_value(xml, "color=");
    if (value) {
      const Color color = Color::from_hex(*value);
      for (auto& page : result.pages) {
        page.elements.insert(page.elements.begin(), RectElement{0, 0, page.width, page.height, color});
      }
    }
  }

  // Picture bytes.
  if (!input.images.empty()) {
    for (auto& page : result.pages) {
      for (auto& element : page.elements) {
        auto* image = std::get_if<ImageElement>(&element);
        if (!image || !image->rel_id || !image->data.empty()) continue;
        if (auto it = input.images.find(*image->rel_id); it != input.images.end()) {
          image->data = it->second.data;
          image->content_type = it->second.content_type;
        }
      }
    }
  }

  // Footnote area.
  if (input.footnotes || input.endnotes) {
    const PageGeometry g = PageGeometry::from_sect_pr(final_sect);
    for (auto& page : result.pages) {
      std::vector<std::uint32_t> ids;
      for (const auto& element : page.elements) {
        if (auto* text = std::get_if<TextElement>(&element); text && text->note_ref) {
          if (std::find(ids.begin(), ids.end(), *text->note_ref) == ids.end()) ids.push_back(*text->note_ref);
        }
      }
      std::vector<std::pair<std::int32_t, std::vector<ParagraphBlock>>> notes;
      for (std::uint32_t raw : ids) {
        const auto id = static_cast<std::int32_t>(raw);
        const oxml::CT_FtnEdn* note = input.footnotes ? input.footnotes->get_by_id(id) : nullptr;
        if (!note && input.endnotes) note = input.endnotes->get_by_id(id);
        if (!note) continue;
        std::vector<ParagraphBlock> blocks;
        context.notes_in_progress.insert(id);
        for (const auto& p : note->paragraphs) {
          if (auto laid = layout_paragraph(p, context, g.content_width())) blocks.push_back(std::move(*laid));
        }
        context.notes_in_progress.erase(id);
        notes.emplace_back(id, std::move(blocks));
      }
      if (notes.empty()) continue;
      double total = 0;
      for (const auto& [id, blocks] : notes) {
        for (const auto& b : blocks) total += b.height();
      }
      const double y0 = page.height - g.margin_bottom - total - 6;
      page.elements.push_back(
          LineElement{std::nullopt, g.margin_left, y0, g.margin_left + 0.33 * g.content_width(), y0, 0.5, Color{}});
      double y = y0 + 6;
      for (const auto& [id, blocks] : notes) {
        for (const auto& b : blocks) {
          auto serif = fonts_.resolve_font(std::string("serif"), false, false);
          const std::string number = std::to_string(id);
          if (serif) {
            if (auto shaped = fonts_.shape_text(*serif, number, 4.64)) {
              TextElement marker;
              marker.glyph_ids = std::move(shaped->glyph_ids);
              marker.advances = std::move(shaped->advances);
              marker.text = number;
              marker.x = g.margin_left;
              marker.y = y + (b.lines.empty() ? 0 : b.lines.front().ascent) - 2.64;
              marker.font_size = 4.64;
              marker.font_id = *serif;
              page.elements.push_back(std::move(marker));
            }
          }
          for (const auto& line : b.lines) {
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
  }

  result.fonts = fonts_.all_font_data();
  if (input.core_properties) {
    DocumentMetadata metadata;
    metadata.title = input.core_properties->title;
    metadata.author = input.core_properties->creator;
    metadata.subject = input.core_properties->subject;
    metadata.keywords = input.core_properties->keywords;
    result.metadata = std::move(metadata);
  }
  return result;
}

LResult<LayoutResult> layout_document(const LayoutInput& input) {
  Engine engine;
  return engine.layout(input);
}

}  // namespace olv::dovrex::layout
