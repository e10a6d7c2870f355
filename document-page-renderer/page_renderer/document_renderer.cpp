/*
 * Chooses between the DOCX and PDF page functions by the format fixed when the renderer is opened.
 * The file is checked before its extension, so a missing "a.txt" is reported as inaccessible, not
 * as unsupported.
 */
#include "document-page-renderer/page_renderer/document_renderer.h"

#include "document-page-renderer/page_renderer/docx_pages.h"
#include "document-page-renderer/page_renderer/pdf_pages.h"

namespace olv::page_renderer {

doc::Result<DocumentRenderer> DocumentRenderer::open(const std::filesystem::path& path, float dpi) {
  if (auto exists = ensure_input_exists(path); !exists) return std::unexpected(exists.error());
  auto format = DocumentFormat::from_path(path);
  if (!format) return std::unexpected(format.error());
  return DocumentRenderer(path, dpi, *format);
}

doc::Result<std::uint32_t> DocumentRenderer::page_count() const {
  // The resolution matters only for DOCX, where counting draws the pages.
  return format_.kind == DocumentFormat::docx ? count_docx_pages(path_, dpi_) : count_pdf_pages(path_);
}

doc::Result<RenderedPage> DocumentRenderer::render_page(std::uint32_t index) const {
  return format_.kind == DocumentFormat::docx ? render_docx_page(path_, index, dpi_)
                                              : render_pdf_page(path_, index, dpi_);
}

}  // namespace olv::page_renderer
