#pragma once

// PDF access through poppler: loading with the reader's own description of a
// failure, and page rasterising.

#include <filesystem>
#include <memory>

#include <poppler-document.h>
#include <poppler-image.h>

#include "document-page-renderer/error.h"
#include "platform/image/codec.h"

namespace olv::page_renderer {

// Fails with "failed to load PDF {path}: {poppler's messages for this load}".
doc::Result<std::unique_ptr<poppler::document>> load_pdf(const std::filesystem::path& path);

// The page at `dpi` on white, anti-aliased, as 32-bit pixels (B, G, R, A in
// memory order; opaque).
doc::Result<poppler::image> rasterize_pdf_page(const poppler::document& document, int index, double dpi);

}  // namespace olv::page_renderer
