#pragma once

// The pages of a DOCX file laid out and counted, and one drawn as PNG.
// Running out of memory on a large or hostile file fails the call, not the
// process.

#include <cstdint>
#include <filesystem>

#include "document-page-renderer/error.h"
#include "document-page-renderer/markdown_converters/dovrex/layout/types.h"
#include "document-page-renderer/page_renderer/rendered_page.h"

namespace olv::page_renderer {

// The file opened and laid out; a layout failure carries the engine's text.
doc::Result<dovrex::layout::LayoutResult> lay_out_docx(const std::filesystem::path& path);

// Every page is drawn, so that a page that cannot be drawn fails the count
// as it would fail its render.
doc::Result<std::uint32_t> count_docx_pages(const std::filesystem::path& path, float dpi);
// Page `index` (from 0) at `dpi`.
doc::Result<RenderedPage> render_docx_page(const std::filesystem::path& path, std::uint32_t index, float dpi);

}  // namespace olv::page_renderer
