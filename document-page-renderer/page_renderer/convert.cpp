#include "document-page-renderer/page_renderer/convert.h"

#include <fmt/format.h>

#include "document-page-renderer/markdown_converters/dovrex-md/convert.h"
#include "document-page-renderer/markdown_converters/pavlix-md/convert.h"

namespace olv::page_renderer {

doc::Result<doc::ConvertedDocument> convert_docx(const std::filesystem::path& path) {
  static const dovrex_md::Options options;
  auto converted = dovrex_md::convert_path(path, options);
  if (!converted) {
    return std::unexpected(std::move(converted.error()).context(fmt::format("failed to convert DOCX {} to Markdown", path.string())));
  }
  return converted;
}

doc::Result<doc::ConvertedDocument> convert_pdf(const std::filesystem::path& path) {
  static const pavlix_md::Options options;
  auto converted = pavlix_md::convert_path(path, options);
  if (!converted) {
    return std::unexpected(std::move(converted.error()).context(fmt::format("failed to convert PDF {} to Markdown", path.string())));
  }
  return converted;
}

}  // namespace olv::page_renderer
