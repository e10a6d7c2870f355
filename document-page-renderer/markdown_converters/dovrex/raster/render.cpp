/*
 * Turns laid-out pages into pixels with cairo and packs them as PNG. A document is first laid out,
 * then each wanted page frame is painted element by element into a Pixmap, which is encoded into a
 * RenderedPng. Fonts come from the layout's own bytes through a FaceSet that lives for one page
 * render, while the FreeType library and its mutex are shared by the whole process. Layout, size
 * and encoding errors are returned to the caller, but a font that cannot be opened or an image
 * that cannot be decoded is left out and the rest of the page is still drawn.
 */
#include "document-page-renderer/markdown_converters/dovrex/raster/render.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "document-page-renderer/markdown_converters/dovrex/layout/engine.h"
#include "platform/image/codec.h"

namespace olv::dovrex::raster {
namespace {

double channel(double v) { return std::clamp(v, 0.0, 1.0); }

void set_color(cairo_t* cr, const layout::Color& c) {
  cairo_set_source_rgba(cr, channel(c.r), channel(c.g), channel(c.b), channel(c.a));
}

// One process-wide FreeType library: cairo may keep a face in its caches past
// the render that made it, so faces must outlive any one render's library.
// Creating and destroying faces on it is serialised.
std::mutex& freetype_mutex() {
  static std::mutex mutex;
  return mutex;
}

// The library is made on first use and never freed. If initialisation fails the pointer stays
// null, which FaceSet::get treats as a failed open.
FT_Library shared_freetype() {
  static FT_Library library = [] {
    FT_Library lib = nullptr;
    FT_Init_FreeType(&lib);
    return lib;
  }();
  return library;
}

// The bytes and the FreeType face behind one cairo face; freed by cairo when
// it drops its last reference to the face.
struct FaceHolder {
  // FreeType reads glyphs from this memory for as long as the face exists and takes no copy, so
  // the holder shares ownership of the bytes.
  std::shared_ptr<const std::string> data;
  FT_Face face = nullptr;
};

// Cairo identifies user data by the address of its key, so the content is irrelevant but the
// object must be unique and static.
const cairo_user_data_key_t face_key{};

// Cairo calls this when the last reference goes, which can be after the render has ended. The face
// is closed before the holder is deleted because it still points into the holder's bytes.
void release_face(void* p) {
  auto* holder = static_cast<FaceHolder*>(p);
  {
    std::lock_guard lock(freetype_mutex());
    if (holder->face) FT_Done_Face(holder->face);
  }
  delete holder;
}

// The faces of one render, opened from the layout's font bytes.
class FaceSet {
 public:
  explicit FaceSet(const std::vector<layout::FontData>& fonts) : fonts_(fonts) {}
  ~FaceSet() {
    for (auto& [id, face] : faces_) {
      if (face) cairo_font_face_destroy(face);
    }
  }
  FaceSet(const FaceSet&) = delete;
  FaceSet& operator=(const FaceSet&) = delete;

  // Opens a face on first request and returns the cached one afterwards. The pointer is borrowed:
  // the set keeps the reference and drops it in its destructor. Null means the id is unknown, has
  // no bytes or failed to open.
  cairo_font_face_t* get(std::uint32_t id) {
    if (auto it = faces_.find(id); it != faces_.end()) return it->second;
    cairo_font_face_t* result = nullptr;
    for (const auto& font : fonts_) {
      if (font.id != id) continue;
      auto holder = std::make_unique<FaceHolder>();
      holder->data = font.data;
      if (!holder->data) break;
      FT_Error error = 0;
      {
        std::lock_guard lock(freetype_mutex());
        FT_Library library = shared_freetype();
        error = library ? FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(holder->data->data()),
                                             static_cast<FT_Long>(holder->data->size()), font.face_index, &holder->face)
                        : 1;
      }
      if (error != 0) break;
      result = cairo_ft_font_face_create_for_ft_face(holder->face, 0);
      // Ties the holder's lifetime to the cairo face. If attaching fails, release_face will not
      // run for this holder, so the FreeType face is closed by hand here and the unique_ptr frees
      // the rest.
      if (cairo_font_face_set_user_data(result, &face_key, holder.get(), release_face) != CAIRO_STATUS_SUCCESS) {
        cairo_font_face_destroy(result);
        result = nullptr;
        std::lock_guard lock(freetype_mutex());
        FT_Done_Face(holder->face);
        break;
      }
      // From here cairo owns the holder and frees it through release_face.
      holder.release();
      break;
    }
    // Failures are stored as null too, so a bad font is tried once per render and not for every
    // text element using it.
    faces_[id] = result;
    return result;
  }

 private:
  const std::vector<layout::FontData>& fonts_;
  std::map<std::uint32_t, cairo_font_face_t*> faces_;
};

void draw_image(cairo_t* cr, const layout::ImageElement& element) {
  if (element.data.empty() || element.width <= 0 || element.height <= 0) return;
  auto pixels = image::decode_image(
      crypto::ByteView(reinterpret_cast<const std::uint8_t*>(element.data.data()), element.data.size()));
  if (!pixels || pixels->width == 0 || pixels->height == 0) return;
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(pixels->width), static_cast<int>(pixels->height));
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return;
  }
  // Cairo requires a flush before its pixels are written directly and a mark_dirty afterwards, or
  // it may work from stale contents.
  cairo_surface_flush(surface);
  unsigned char* dst = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const std::uint32_t ch = pixels->channels;
  for (std::uint32_t y = 0; y < pixels->height; ++y) {
    const std::uint8_t* src = pixels->data.data() + static_cast<std::size_t>(y) * pixels->width * ch;
    auto* row = reinterpret_cast<std::uint32_t*>(dst + static_cast<std::size_t>(y) * stride);
    for (std::uint32_t x = 0; x < pixels->width; ++x) {
      const std::uint8_t* p = src + x * ch;
      std::uint32_t r, g, b, a;
      // Three or four channels are colour, one or two are grey; the last of two or four is alpha,
      // and without one the pixel is opaque.
      if (ch >= 3) {
        r = p[0]; g = p[1]; b = p[2]; a = ch == 4 ? p[3] : 255;
      } else {
        r = g = b = p[0]; a = ch == 2 ? p[1] : 255;
      }
      // Cairo's ARGB32 expects colour already multiplied by alpha: red 200 at alpha 128 is stored
      // as 200 * 128 / 255 = 100.
      r = r * a / 255; g = g * a / 255; b = b * a / 255;  // premultiplied
      row[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  cairo_surface_mark_dirty(surface);
  cairo_save(cr);
  cairo_translate(cr, element.x, element.y);
  // After this scale one user unit is one image pixel, so a 400 pixel wide image in a 100 point
  // box is drawn at 0.25. The restore below undoes it for the next element.
  cairo_scale(cr, element.width / pixels->width, element.height / pixels->height);
  cairo_set_source_surface(cr, surface, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_rectangle(cr, 0, 0, pixels->width, pixels->height);
  cairo_fill(cr);
  cairo_restore(cr);
  cairo_surface_destroy(surface);
}

}  // namespace

doc::Result<Pixmap> render_page_to_pixmap(const layout::PageFrame& page, const std::vector<layout::FontData>& fonts,
                                          double dpi) {
  const double w = std::ceil(page.width * dpi / 72);
  const double h = std::ceil(page.height * dpi / 72);
  // Written as a negated test so that NaN sizes are refused as well. The area limit is needed
  // besides the side limit, since 32768 by 32768 would be 2^30 pixels. Letter size, 612 by 792
  // points, at 150 dpi gives 1275 by 1650 and passes.
  if (!(w >= 1 && h >= 1) || w > 32768 || h > 32768 || w * h > static_cast<double>(std::uint64_t{1} << 28)) {
    return doc::fail(fmt::format("a page of {} by {} pixels is above the raster limits", w, h));
  }
  Pixmap pixmap;
  pixmap.width = static_cast<std::uint32_t>(w);
  pixmap.height = static_cast<std::uint32_t>(h);
  pixmap.stride = static_cast<std::size_t>(cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, static_cast<int>(w)));
  pixmap.data.assign(pixmap.stride * pixmap.height, 0xFF);
  // Cairo paints straight into the pixmap's own buffer, so the vector must not be resized until
  // the surface is destroyed.
  cairo_surface_t* surface = cairo_image_surface_create_for_data(pixmap.data.data(), CAIRO_FORMAT_RGB24,
                                                                 static_cast<int>(w), static_cast<int>(h),
                                                                 static_cast<int>(pixmap.stride));
  cairo_t* cr = cairo_create(surface);
  // Elements are given in points, 72 to the inch; this scale lets them be drawn with their layout
  // coordinates at any dpi.
  cairo_scale(cr, dpi / 72, dpi / 72);
  cairo_font_options_t* options = cairo_font_options_create();
  // Hinting would shift outlines and round advances to the pixel grid, moving glyphs away from
  // where the layout put them.
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_set_font_options(cr, options);
  FaceSet faces(fonts);
  std::vector<cairo_glyph_t> glyphs;

  // Elements are painted in list order, so later ones cover earlier ones.
  for (const auto& element : page.elements) {
    if (auto* t = std::get_if<layout::TextElement>(&element)) {
      cairo_font_face_t* face = faces.get(t->font_id);
      if (!face || t->glyph_ids.empty()) continue;
      cairo_set_font_face(cr, face);
      cairo_set_font_size(cr, t->font_size);
      glyphs.clear();
      double x = t->x;
      for (std::size_t i = 0; i < t->glyph_ids.size(); ++i) {
        glyphs.push_back(cairo_glyph_t{t->glyph_ids[i], x, t->y});
        // Each advance moves the glyph after it: from x = 10 with advances 5 and 6, glyphs land at
        // 10, 15 and 21. A glyph without an advance leaves x where it is.
        if (i < t->advances.size()) x += t->advances[i];
      }
      set_color(cr, t->color);
      cairo_show_glyphs(cr, glyphs.data(), static_cast<int>(glyphs.size()));
    } else if (auto* l = std::get_if<layout::LineElement>(&element)) {
      set_color(cr, l->color);
      cairo_set_line_width(cr, l->width);
      cairo_move_to(cr, l->x1, l->y1);
      cairo_line_to(cr, l->x2, l->y2);
      cairo_stroke(cr);
    } else if (auto* r = std::get_if<layout::RectElement>(&element)) {
      set_color(cr, r->color);
      cairo_rectangle(cr, r->x, r->y, r->width, r->height);
      cairo_fill(cr);
    } else if (auto* i = std::get_if<layout::ImageElement>(&element)) {
      draw_image(cr, *i);
    }
  }
  cairo_font_options_destroy(options);
  cairo_destroy(cr);
  // Completes any pending drawing into pixmap.data before the surface goes; destroying the surface
  // leaves the buffer to the pixmap.
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
  return pixmap;
}

doc::Result<RenderedPng> encode_pixmap_png(const Pixmap& pixmap) {
  auto png = image::encode_png_fast_bgrx(pixmap.data.data(), pixmap.width, pixmap.height, pixmap.stride);
  if (!png) return doc::fail(png.error());
  return RenderedPng{std::string(png->begin(), png->end()), pixmap.width, pixmap.height};
}

namespace {

doc::Result<layout::LayoutResult> lay_out(const Document& document) {
  auto input = document.build_layout_input();
  if (!input) return std::unexpected(input.error());
  auto result = layout::layout_document(*input);
  if (!result) return doc::fail(result.error().text());
  return std::move(*result);
}

}  // namespace

// Only one raw pixmap is held at a time, while the PNGs accumulate. The first page that fails ends
// the call and discards those already made.
doc::Result<std::vector<RenderedPng>> render_all_pages(const Document& document, double dpi) {
  auto result = lay_out(document);
  if (!result) return std::unexpected(result.error());
  std::vector<RenderedPng> pages;
  for (std::size_t i = 0; i < result->pages.size(); ++i) {
    auto pixmap = render_page_to_pixmap(result->pages[i], result->fonts, dpi);
    if (!pixmap) return std::unexpected(pixmap.error());
    auto png = encode_pixmap_png(*pixmap);
    if (!png) return std::unexpected(png.error().context(fmt::format("failed to decode PNG for page {}", i)));
    pages.push_back(std::move(*png));
  }
  return pages;
}

// Asks the engine for a single page by zero-based index. The page's font ids refer to this
// engine's fonts, so the engine stays alive until the page is rasterised.
doc::Result<RenderedPng> render_page_to_png(const Document& document, std::uint32_t index, double dpi) {
  auto input = document.build_layout_input();
  if (!input) return std::unexpected(input.error());
  layout::Engine engine;
  auto page = engine.layout_page(*input, index);
  if (!page) return doc::fail(page.error().text());
  if (!*page) {
    // The message counts pages from one; widening first keeps the largest 32-bit index from
    // wrapping to page 0.
    return doc::fail(fmt::format("Requested page {} is outside the rendered document", std::uint64_t{index} + 1));
  }
  auto pixmap = render_page_to_pixmap(**page, engine.fonts().all_font_data(), dpi);
  if (!pixmap) return std::unexpected(pixmap.error());
  return encode_pixmap_png(*pixmap);
}

}  // namespace olv::dovrex::raster
