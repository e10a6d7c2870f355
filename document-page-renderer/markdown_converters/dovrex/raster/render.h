#pragma once

// Rasterising laid-out DOCX pages: one page frame at a DPI to 32-bit pixels
// (B, G, R, unused per pixel) on white, and the facade's page renders.

#include <cstdint>
#include <string>
#include <vector>

#include "document-page-renderer/error.h"
#include "document-page-renderer/markdown_converters/dovrex/facade/document.h"
#include "document-page-renderer/markdown_converters/dovrex/layout/types.h"

namespace olv::dovrex::raster {

struct Pixmap {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;
  std::vector<std::uint8_t> data;
};

// ceil(width * dpi / 72) by ceil(height * dpi / 72) pixels; refused above
// 32768 pixels a side or 2^28 pixels.
doc::Result<Pixmap> render_page_to_pixmap(const layout::PageFrame& page, const std::vector<layout::FontData>& fonts,
                                          double dpi);

struct RenderedPng {
  std::string png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

doc::Result<RenderedPng> encode_pixmap_png(const Pixmap& pixmap);

// Lay out the document afresh and rasterise every page (or the one at `index`).
doc::Result<std::vector<RenderedPng>> render_all_pages(const Document& document, double dpi);
doc::Result<RenderedPng> render_page_to_png(const Document& document, std::uint32_t index, double dpi);

}  // namespace olv::dovrex::raster
