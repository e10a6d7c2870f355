#pragma once

// The pages of a PDF file counted, and one drawn as PNG. Running out of
// memory on a large or hostile file fails the call, not the process.

#include <cstdint>
#include <filesystem>

#include "document-page-renderer/error.h"
#include "document-page-renderer/page_renderer/rendered_page.h"

namespace olv::page_renderer {

doc::Result<std::uint32_t> count_pdf_pages(const std::filesystem::path& path);
// Page `index` (from 0) at `dpi`.
doc::Result<RenderedPage> render_pdf_page(const std::filesystem::path& path, std::uint32_t index, float dpi);

}  // namespace olv::page_renderer
