/*
 * Counts a PDF's pages or draws one of them as PNG, opening the document anew on every call and
 * keeping nothing between calls. Drawing goes from loading through rasterising to the PNG encoder,
 * which asks for one row at a time, so the white paper needs no second full-size bitmap.
 */
#include "document-page-renderer/page_renderer/pdf_pages.h"

#include <fmt/format.h>

#include <algorithm>

#include "document-page-renderer/page_renderer/pdf.h"
#include "document-page-renderer/page_renderer/within_memory.h"
#include "platform/image/png_rows.h"

namespace olv::page_renderer {
namespace {

doc::Result<RenderedPage> render(const std::filesystem::path& path, std::uint32_t index, float dpi) {
  prepare_fonts();
  auto document = load_pdf(path);
  if (!document) return std::unexpected(document.error());
  // A negative page count is clamped to 0 before the cast; otherwise -1 would become 4294967295
  // and let nearly any index through. With 3 pages, index 3 is refused as page 4. An index that
  // passes also fits the int cast below.
  if (index >= static_cast<std::uint32_t>(std::max(0, (*document)->getNumPages()))) {
    return doc::fail(fmt::format("Requested page {} is outside the rendered document", std::uint64_t{index} + 1));
  }
  auto page = rasterize_pdf_page(**document, static_cast<int>(index), dpi);
  if (!page) return std::unexpected(page.error());
  const SplashBitmap& bitmap = **page;
  const auto width = static_cast<std::uint32_t>(bitmap.getWidth());
  const auto height = static_cast<std::uint32_t>(bitmap.getHeight());
  // Rows from poppler's bitmap, the paper laid under as each is read.
  auto png = image::encode_png_rows(width, height, 3, [&](std::uint32_t y, std::uint8_t* scratch) {
    return paper_row(bitmap, static_cast<int>(y), scratch);
  });
  if (!png) {
    return std::unexpected(doc::Error(png.error()).context(fmt::format("failed to encode PDF page {} as PNG", index)));
  }
  return RenderedPage{std::string(png->begin(), png->end()), index, width, height};
}

}  // namespace

doc::Result<std::uint32_t> count_pdf_pages(const std::filesystem::path& path) {
  return within_memory(
      [&]() -> doc::Result<std::uint32_t> {
        auto document = load_pdf(path);
        if (!document) return std::unexpected(document.error());
        return static_cast<std::uint32_t>(std::max(0, (*document)->getNumPages()));
      },
      fmt::format("failed to count pages of {}: out of memory", path.string()));
}

doc::Result<RenderedPage> render_pdf_page(const std::filesystem::path& path, std::uint32_t index, float dpi) {
  // Everything the work allocates is released as std::bad_alloc unwinds it, before the error is
  // returned.
  return within_memory([&] { return render(path, index, dpi); },
                       fmt::format("PDF page {} cannot be rendered: out of memory", std::uint64_t{index} + 1));
}

}  // namespace olv::page_renderer
