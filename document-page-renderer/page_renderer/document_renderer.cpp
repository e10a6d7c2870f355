#include "document-page-renderer/page_renderer/document_renderer.h"

#include <fmt/format.h>
#include <new>

#include "document-page-renderer/markdown_converters/dovrex/facade/document.h"
#include "document-page-renderer/markdown_converters/dovrex/layout/engine.h"
#include "document-page-renderer/markdown_converters/dovrex/raster/render.h"
#include "document-page-renderer/page_renderer/pdf.h"
#include "platform/image/png_rows.h"

namespace olv::page_renderer {
namespace {

doc::Result<std::uint32_t> count_docx_pages(const std::filesystem::path& path, double dpi) {
  auto document = dovrex::Document::open(path);
  if (!document) return std::unexpected(document.error());
  auto input = document->build_layout_input();
  if (!input) return std::unexpected(input.error());
  auto result = dovrex::layout::layout_document(*input);
  if (!result) return doc::fail(result.error().text());
  // Every page is rasterised, so a page that cannot be drawn fails the count
  // as it would fail its render; the PNG step is left out.
  for (const auto& page : result->pages) {
    if (auto pixmap = dovrex::raster::render_page_to_pixmap(page, result->fonts, dpi); !pixmap) {
      return std::unexpected(pixmap.error());
    }
  }
  return static_cast<std::uint32_t>(result->pages.size());
}

}  // namespace

doc::Result<DocumentRenderer> DocumentRenderer::open(const std::filesystem::path& path, float dpi) {
  if (auto exists = ensure_input_exists(path); !exists) return std::unexpected(exists.error());
  auto format = DocumentFormat::from_path(path);
  if (!format) return std::unexpected(format.error());
  return DocumentRenderer(path, dpi, *format);
}

doc::Result<std::uint32_t> DocumentRenderer::page_count() const {
  // Running out of memory on a large or hostile file fails this call, not
  // the process.
  try {
    return count_pages();
  } catch (const std::bad_alloc&) {
    return doc::fail(fmt::format("failed to count pages of {}: out of memory", path_.string()));
  }
}

doc::Result<RenderedPage> DocumentRenderer::render_page(std::uint32_t index) const {
  try {
    return render(index);
  } catch (const std::bad_alloc&) {
    const std::string kind = format_.kind == DocumentFormat::docx ? "DOCX" : "PDF";
    return doc::fail(fmt::format("{} page {} cannot be rendered: out of memory", kind, std::uint64_t{index} + 1));
  }
}

doc::Result<std::uint32_t> DocumentRenderer::count_pages() const {
  if (format_.kind == DocumentFormat::docx) {
    auto count = count_docx_pages(path_, dpi_);
    if (!count) return std::unexpected(std::move(count.error()).context(fmt::format("failed to count DOCX pages {}", path_.string())));
    return *count;
  }
  auto document = load_pdf(path_);
  if (!document) return std::unexpected(document.error());
  return static_cast<std::uint32_t>(std::max(0, (*document)->getNumPages()));
}

doc::Result<RenderedPage> DocumentRenderer::render(std::uint32_t index) const {
  if (format_.kind == DocumentFormat::docx) {
    auto wrap = [&](doc::Error error) {
      return std::unexpected(std::move(error).context(fmt::format("failed to render DOCX page {} from {}", index, path_.string())));
    };
    auto document = dovrex::Document::open(path_);
    if (!document) return wrap(document.error());
    auto input = document->build_layout_input();
    if (!input) return wrap(input.error());
    auto result = dovrex::layout::layout_document(*input);
    if (!result) return wrap(doc::Error(result.error().text()));
    if (index >= result->pages.size()) {
      return doc::fail(fmt::format("Requested page {} is outside the rendered document", std::uint64_t{index} + 1));
    }
    auto pixmap = dovrex::raster::render_page_to_pixmap(result->pages[index], result->fonts, dpi_);
    if (!pixmap) return wrap(pixmap.error());
    auto png = dovrex::raster::encode_pixmap_png(*pixmap);
    if (!png) return wrap(std::move(png.error()).context(fmt::format("failed to decode PNG for page {}", index)));
    return RenderedPage{std::move(png->png), index, png->width, png->height};
  }
  prepare_fonts();
  auto document = load_pdf(path_);
  if (!document) return std::unexpected(document.error());
  if (index >= static_cast<std::uint32_t>(std::max(0, (*document)->getNumPages()))) {
    return doc::fail(fmt::format("Requested page {} is outside the rendered document", std::uint64_t{index} + 1));
  }
  auto page = rasterize_pdf_page(**document, static_cast<int>(index), dpi_);
  if (!page) return std::unexpected(page.error());
  const SplashBitmap& bitmap = **page;
  const auto width = static_cast<std::uint32_t>(bitmap.getWidth());
  const auto height = static_cast<std::uint32_t>(bitmap.getHeight());
  // Rows straight from poppler's bitmap.
  auto png = image::encode_png_rows(width, height, 3, [&](std::uint32_t y, std::uint8_t*) {
    return bitmap.getDataPtr() + static_cast<std::ptrdiff_t>(y) * bitmap.getRowSize();
  });
  if (!png) {
    return std::unexpected(doc::Error(png.error()).context(fmt::format("failed to encode PDF page {} as PNG", index)));
  }
  return RenderedPage{std::string(png->begin(), png->end()), index, width, height};
}

}  // namespace olv::page_renderer
