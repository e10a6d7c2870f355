#pragma once

// Renders the pages of a PDF or DOCX document to PNG images. Every call loads
// the document again, so a renderer holds only the path, the resolution and
// the format.

#include <cstdint>
#include <filesystem>
#include <string>

#include "document-page-renderer/error.h"
#include "document-page-renderer/page_renderer/document_format.h"
#include "document-page-renderer/page_renderer/rendered_page.h"

namespace olv::page_renderer {

class DocumentRenderer {
 public:
  static doc::Result<DocumentRenderer> open(const std::filesystem::path& path, float dpi);

  doc::Result<std::uint32_t> page_count() const;
  doc::Result<RenderedPage> render_page(std::uint32_t index) const;

  const std::filesystem::path& path() const { return path_; }
  float dpi() const { return dpi_; }
  DocumentFormat format() const { return format_; }

 private:

  DocumentRenderer(std::filesystem::path path, float dpi, DocumentFormat format)
      : path_(std::move(path)), dpi_(dpi), format_(format) {}

  std::filesystem::path path_;
  float dpi_;
  DocumentFormat format_;
};

}  // namespace olv::page_renderer
