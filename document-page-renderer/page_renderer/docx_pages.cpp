/*
 * Takes a DOCX file through three stages: layout input built from the document, pages laid out by
 * an engine, and pixmaps drawn with that engine's fonts. Counting draws pages from inside the
 * layout callback and discards them, while rendering lays out one wanted page and encodes it as
 * PNG. The public functions for these two wrap the work in within_memory.
 */
#include "document-page-renderer/page_renderer/docx_pages.h"

#include <fmt/format.h>

#include "document-page-renderer/markdown_converters/dovrex/facade/document.h"
#include "document-page-renderer/markdown_converters/dovrex/layout/engine.h"
#include "document-page-renderer/markdown_converters/dovrex/raster/render.h"
#include "document-page-renderer/page_renderer/within_memory.h"

namespace olv::page_renderer {
namespace {

namespace layout = dovrex::layout;

doc::Result<dovrex::LayoutInput> layout_input(const std::filesystem::path& path) {
  auto document = dovrex::Document::open(path);
  if (!document) return std::unexpected(document.error());
  return document->build_layout_input();
}

// Pages are drawn one by one as the layout finishes them and none is kept.
// A failure of the layout comes before one of drawing.
doc::Result<std::uint32_t> count(const std::filesystem::path& path, float dpi) {
  auto input = layout_input(path);
  if (!input) return std::unexpected(input.error());
  // Kept alive through the drawing, which reads its font data.
  layout::Engine engine;
  std::optional<doc::Error> failure;
  auto laid = engine.layout_pages(*input, [&](layout::PageFrame&& page) {
    // The callback returns nothing and so cannot stop the layout. After the first failure the
    // remaining pages are still laid out but not drawn, and that first error is the one reported.
    if (failure) return;
    // The PNG step is left out.
    auto pixmap = dovrex::raster::render_page_to_pixmap(page, engine.fonts().all_font_data(), dpi);
    if (!pixmap) failure = std::move(pixmap.error());
  });
  if (!laid) return doc::fail(laid.error().text());
  if (failure) return std::unexpected(std::move(*failure));
  return laid->page_count;
}

doc::Result<RenderedPage> render(const std::filesystem::path& path, std::uint32_t index, float dpi) {
  // Puts the page index, counted from 0, and the path around a failure from any stage.
  auto wrap = [&](doc::Error error) {
    return std::unexpected(std::move(error).context(fmt::format("failed to render DOCX page {} from {}", index, path.string())));
  };
  auto input = layout_input(path);
  if (!input) return wrap(input.error());
  layout::Engine engine;
  auto wanted = engine.layout_page(*input, index);
  if (!wanted) return wrap(doc::Error(wanted.error().text()));
  // The layout can succeed without yielding the wanted page, so the outer result and the inner
  // value are tested separately. Index 4 is reported as page 5; widening to 64 bits keeps the
  // largest index from wrapping to page 0.
  if (!*wanted) {
    return doc::fail(fmt::format("Requested page {} is outside the rendered document", std::uint64_t{index} + 1));
  }
  auto pixmap = dovrex::raster::render_page_to_pixmap(**wanted, engine.fonts().all_font_data(), dpi);
  if (!pixmap) return wrap(pixmap.error());
  auto png = dovrex::raster::encode_pixmap_png(*pixmap);
  // This failure gets two layers of context, the PNG step first and the page and path around it.
  if (!png) return wrap(std::move(png.error()).context(fmt::format("failed to decode PNG for page {}", index)));
  return RenderedPage{std::move(png->png), index, png->width, png->height};
}

}  // namespace

// Lays out the whole document in one call and hands the result over by move, without drawing
// anything.
doc::Result<dovrex::layout::LayoutResult> lay_out_docx(const std::filesystem::path& path) {
  auto input = layout_input(path);
  if (!input) return std::unexpected(input.error());
  auto result = dovrex::layout::layout_document(*input);
  if (!result) return doc::fail(result.error().text());
  return std::move(*result);
}

doc::Result<std::uint32_t> count_docx_pages(const std::filesystem::path& path, float dpi) {
  // The path context is added inside the callable, so it covers ordinary failures only; running
  // out of memory uses the separate text, which names the path itself. That text is an argument
  // and is therefore built before the work starts.
  return within_memory(
      [&]() -> doc::Result<std::uint32_t> {
        auto counted = count(path, dpi);
        if (!counted) {
          return std::unexpected(std::move(counted.error()).context(fmt::format("failed to count DOCX pages {}", path.string())));
        }
        return counted;
      },
      fmt::format("failed to count pages of {}: out of memory", path.string()));
}

doc::Result<RenderedPage> render_docx_page(const std::filesystem::path& path, std::uint32_t index, float dpi) {
  return within_memory([&] { return render(path, index, dpi); },
                       fmt::format("DOCX page {} cannot be rendered: out of memory", std::uint64_t{index} + 1));
}

}  // namespace olv::page_renderer
