/*
 * Converts a DOCX file to Markdown with default options held in one shared constant, adding the
 * path to a failure only after within_memory returns, so the "out of memory" error is given that
 * context too.
 */
#include <fmt/format.h>

#include "document-page-renderer/markdown_converters/dovrex-md/convert.h"
#include "document-page-renderer/page_renderer/convert.h"
#include "document-page-renderer/page_renderer/within_memory.h"

namespace olv::page_renderer {

doc::Result<doc::ConvertedDocument> convert_docx(const std::filesystem::path& path) {
  static const dovrex_md::Options options;
  auto converted = within_memory([&] { return dovrex_md::convert_path(path, options); }, "out of memory");
  if (!converted) {
    return std::unexpected(std::move(converted.error()).context(fmt::format("failed to convert DOCX {} to Markdown", path.string())));
  }
  return converted;
}

}  // namespace olv::page_renderer
