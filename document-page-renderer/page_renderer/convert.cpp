/*
 * Runs the DOCX and PDF converters with default options and turns their failures into errors that
 * name the file. Both functions go through within_memory first and add the path afterwards, so an
 * out-of-memory failure carries the same context as a converter's own error.
 */
#include "document-page-renderer/page_renderer/convert.h"

#include <fmt/format.h>
#include <new>

#include "document-page-renderer/markdown_converters/dovrex-md/convert.h"
#include "document-page-renderer/markdown_converters/pavlix-md/convert.h"

namespace olv::page_renderer {

namespace {

// Running out of memory on a large or hostile file fails this conversion,
// not the process.
template <class F>
doc::Result<doc::ConvertedDocument> within_memory(F&& convert) {
  // Only std::bad_alloc becomes an error here; other exceptions pass through to the caller.
  try {
    return convert();
  } catch (const std::bad_alloc&) {
    return doc::fail("out of memory");
  }
}

}  // namespace

doc::Result<doc::ConvertedDocument> convert_docx(const std::filesystem::path& path) {
  // Built on the first call and shared by later ones, which is sound across threads because it is
  // const.
  static const dovrex_md::Options options;
  auto converted = within_memory([&] { return dovrex_md::convert_path(path, options); });
  if (!converted) {
    return std::unexpected(std::move(converted.error()).context(fmt::format("failed to convert DOCX {} to Markdown", path.string())));
  }
  return converted;
}

doc::Result<doc::ConvertedDocument> convert_pdf(const std::filesystem::path& path) {
  static const pavlix_md::Options options;
  auto converted = within_memory([&] { return pavlix_md::convert_path(path, options); });
  if (!converted) {
    return std::unexpected(std::move(converted.error()).context(fmt::format("failed to convert PDF {} to Markdown", path.string())));
  }
  return converted;
}

}  // namespace olv::page_renderer
