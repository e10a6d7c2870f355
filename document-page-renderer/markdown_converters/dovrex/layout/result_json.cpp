// The layout result as JSON, for olv-doc's layout command.

#include "document-page-renderer/markdown_converters/dovrex/layout/engine.h"
#include "platform/json/write.h"

namespace olv::dovrex::layout {
namespace {

// Written as a four-number array in the order r, g, b, a, with the components unscaled; a default
// `Color` gives 0, 0, 0, 1.
json::Ordered color_json(const Color& c) { return json::to_ordered(std::vector<double>{c.r, c.g, c.b, c.a}); }

// Widens each 16-bit id to `unsigned`, keeping order and count so that the ids still line up with
// the `advances` array written beside them.
std::vector<unsigned> glyphs_json(const std::vector<std::uint16_t>& ids) { return {ids.begin(), ids.end()}; }

// Tries the variant's alternatives one after another; the "kind" string written first tells a
// reader which other fields to expect. An alternative added to `PositionedElement` needs its own
// branch above the final `std::get`.
json::Ordered element_json(const PositionedElement& element) {
  if (auto* t = std::get_if<TextElement>(&element)) {
    // `field` is a `std::uint8_t`, so it is cast to go out as a number and not as a character: 0
    // for a page number, 1 for a page count, 2 for ordinary text.
    return json::ObjectWriter()
        .field("kind", std::string("Text"))
        .field("glyph_ids", glyphs_json(t->glyph_ids))
        .field("advances", t->advances)
        .field("text", t->text)
        .field("note_ref", t->note_ref)
        .field("x", t->x)
        .field("y", t->y)
        .field("font_size", t->font_size)
        .field("color", color_json(t->color))
        .field("font_id", t->font_id)
        .field("bold", t->bold)
        .field("italic", t->italic)
        .field("field", static_cast<unsigned>(t->field))
        .done();
  }
  if (auto* l = std::get_if<LineElement>(&element)) {
    // Stays empty for a line without a dash; otherwise the pair becomes a two-number array, first
    // value first.
    std::optional<std::vector<double>> dash;
    if (l->dash) dash = std::vector<double>{l->dash->first, l->dash->second};
    return json::ObjectWriter()
        .field("kind", std::string("Line"))
        .field("dash", dash)
        .field("x1", l->x1)
        .field("y1", l->y1)
        .field("x2", l->x2)
        .field("y2", l->y2)
        .field("width", l->width)
        .field("color", color_json(l->color))
        .done();
  }
  if (auto* r = std::get_if<RectElement>(&element)) {
    return json::ObjectWriter()
        .field("kind", std::string("Rect"))
        .field("x", r->x)
        .field("y", r->y)
        .field("width", r->width)
        .field("height", r->height)
        .field("color", color_json(r->color))
        .done();
  }
  if (auto* i = std::get_if<ImageElement>(&element)) {
    // Only the byte count of the picture goes out, not the bytes themselves, which keeps the
    // output small and free of binary data.
    return json::ObjectWriter()
        .field("kind", std::string("Image"))
        .field("data_len", static_cast<std::uint64_t>(i->data.size()))
        .field("content_type", i->content_type)
        .field("rel_id", i->rel_id)
        .field("x", i->x)
        .field("y", i->y)
        .field("width", i->width)
        .field("height", i->height)
        .done();
  }
  // Reached only when the four checks above fail, so the element must be a link; `std::get` throws
  // `std::bad_variant_access` if it holds anything else.
  const auto& k = std::get<LinkElement>(element);
  return json::ObjectWriter()
      .field("kind", std::string("Link"))
      .field("url", k.url)
      .field("x", k.x)
      .field("y", k.y)
      .field("width", k.width)
      .field("height", k.height)
      .done();
}

}  // namespace

// Builds the four parts separately and joins them at the end. Pages and their elements keep the
// order they have in the result.
std::string layout_result_json(const LayoutResult& result) {
  std::vector<json::Ordered> pages;
  for (const auto& page : result.pages) {
    std::vector<json::Ordered> elements;
    elements.reserve(page.elements.size());
    for (const auto& e : page.elements) elements.push_back(element_json(e));
    pages.push_back(json::ObjectWriter()
                        .field("page_number", page.page_number)
                        .field("width", page.width)
                        .field("height", page.height)
                        .field("elements", elements)
                        .done());
  }
  // The font file held in `data` is not written; a font is described by its id, family, face index
  // and style flags.
  std::vector<json::Ordered> fonts;
  for (const auto& f : result.fonts) {
    fonts.push_back(json::ObjectWriter()
                        .field("id", f.id)
                        .field("family", f.family)
                        .field("face_index", f.face_index)
                        .field("bold", f.bold)
                        .field("italic", f.italic)
                        .done());
  }
  // `page_index` is copied as it stands. Its default is 0 while a page's `page_number` defaults to
  // 1, so the two are not interchangeable.
  std::vector<json::Ordered> outline;
  for (const auto& o : result.outline) {
    outline.push_back(json::ObjectWriter()
                          .field("title", o.title)
                          .field("page_index", o.page_index)
                          .field("y", o.y)
                          .field("level", o.level)
                          .done());
  }
  // Starts as null and is replaced only when the result has metadata, so a result without any
  // passes null for this key.
  json::Ordered metadata(nullptr);
  if (result.metadata) {
    const auto& m = *result.metadata;
    metadata = json::ObjectWriter()
                   .field("title", m.title)
                   .field("author", m.author)
                   .field("subject", m.subject)
                   .field("keywords", m.keywords)
                   .field("producer", m.producer)
                   .done();
  }
  return json::dump(json::ObjectWriter()
                        .field("pages", pages)
                        .field("fonts", fonts)
                        .field("outline", outline)
                        .field("metadata", metadata)
                        .done());
}

}  // namespace olv::dovrex::layout
