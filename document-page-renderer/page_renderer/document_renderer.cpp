#include "document-page-renderer/page_renderer/document_renderer.h"

#include <fmt/format.h>

#include "document-page-renderer/page_renderer/pdf.h"
#include "platform/image/codec.h"

namespace olv::page_renderer {
namespace {

// The DOCX page route needs the layout engine, which this build lacks.
doc::Error docx_pages_unavailable() { return doc::Error("DOCX page layout is not available in this build"); }

}  // namespace

doc::Result<DocumentRenderer> DocumentRenderer::open(const std::filesystem::path& path, float dpi) {
  if (auto exists = ensure_input_exists(path); !exists) return std::unexpected(exists.error());
  auto format = DocumentFormat::from_path(path);
  if (!format) return std::unexpected(format.error());
  return DocumentRenderer(path, dpi, *format);
}

doc::Result<std::uint32_t> DocumentRenderer::page_count() const {
  if (format_.kind == DocumentFormat::docx) {
    return std::unexpected(docx_pages_unavailable().context(fmt::format("failed to count DOCX pages {}", path_.string())));
  }
  auto document = load_pdf(path_);
  if (!document) return std::unexpected(document.error());
  return static_cast<std::uint32_t>(std::max(0, (*document)->pages()));
}

doc::Result<RenderedPage> DocumentRenderer::render_page(std::uint32_t index) const {
  if (format_.kind == DocumentFormat::docx) {
    return std::unexpected(
        docx_pages_unavailable().context(fmt::format("failed to render DOCX page {} from {}", index, path_.string())));
  }
  auto document = load_pdf(path_);
  if (!document) return std::unexpected(document.error());
  if (index >= static_cast<std::uint32_t>(std::max(0, (*document)->pages()))) {
    return doc::fail(fmt::format("Requested page {} is outside the rendered document", std::uint64_t{index} + 1));
  }
  auto page = rasterize_pdf_page(**document, static_cast<int>(index), dpi_);
  if (!page) return std::unexpected(page.error());
  const auto width = static_cast<std::uint32_t>(page->width());
  const auto height = static_cast<std::uint32_t>(page->height());
  auto png = image::encode_png_fast_bgrx(reinterpret_cast<const std::uint8_t*>(page->const_data()), width, height,
                                         static_cast<std::size_t>(page->bytes_per_row()));
  if (!png) {
    return std::unexpected(doc::Error(png.error()).context(fmt::format("failed to encode PDF page {} as PNG", index)));
  }
  return RenderedPage{std::string(png->begin(), png->end()), index, width, height};
}

}  // namespace olv::page_renderer
