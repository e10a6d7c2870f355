#include "document-page-renderer/page_renderer/docx_pages.h"

#include <fmt/format.h>

#include "document-page-renderer/markdown_converters/dovrex/facade/document.h"
#include "document-page-renderer/markdown_converters/dovrex/layout/engine.h"
#include "document-page-renderer/markdown_converters/dovrex/raster/render.h"
#include "document-page-renderer/page_renderer/within_memory.h"

namespace olv::page_renderer {
namespace {

doc::Result<std::uint32_t> count(const std::filesystem::path& path, float dpi) {
  auto result = lay_out_docx(path);
  if (!result) return std::unexpected(result.error());
  // The PNG step is left out.
  for (const auto& page : result->pages) {
    if (auto pixmap = dovrex::raster::render_page_to_pixmap(page, result->fonts, dpi); !pixmap) {
      return std::unexpected(pixmap.error());
    }
  }
  return static_cast<std::uint32_t>(result->pages.size());
}

doc::Result<RenderedPage> render(const std::filesystem::path& path, std::uint32_t index, float dpi) {
  auto wrap = [&](doc::Error error) {
    return std::unexpected(std::move(error).context(fmt::format("failed to render DOCX page {} from {}", index, path.string())));
  };
  auto result = lay_out_docx(path);
  if (!result) return wrap(result.error());
  if (index >= result->pages.size()) {
    return doc::fail(fmt::format("Requested page {} is outside the rendered document", std::uint64_t{index} + 1));
  }
  auto pixmap = dovrex::raster::render_page_to_pixmap(result->pages[index], result->fonts, dpi);
  if (!pixmap) return wrap(pixmap.error());
  auto png = dovrex::raster::encode_pixmap_png(*pixmap);
  if (!png) return wrap(std::move(png.error()).context(fmt::format("failed to decode PNG for page {}", index)));
  return RenderedPage{std::move(png->png), index, png->width, png->height};
}

}  // namespace

doc::Result<dovrex::layout::LayoutResult> lay_out_docx(const std::filesystem::path& path) {
  auto document = dovrex::Document::open(path);
  if (!document) return std::unexpected(document.error());
  auto input = document->build_layout_input();
  if (!input) return std::unexpected(input.error());
  auto result = dovrex::layout::layout_document(*input);
  if (!result) return doc::fail(result.error().text());
  return std::move(*result);
}

doc::Result<std::uint32_t> count_docx_pages(const std::filesystem::path& path, float dpi) {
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
