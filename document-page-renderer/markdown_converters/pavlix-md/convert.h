#pragma once

// PDF to markdown from poppler's text device: page text in reading order,
// lines joined into paragraphs, lines set clearly larger than the body as
// headings, pages apart by a blank line.

#include <filesystem>

#include "document-page-renderer/error.h"
#include "document-page-renderer/markdown_converters/converted_document.h"

namespace olv::pavlix_md {

struct Options {
  // A line whose font size is at least this many times the body's is a
  // heading; 1.5 times and more level 1, 1.25 level 2, below that level 3.
  double heading_ratio = 1.15;
};

doc::Result<doc::ConvertedDocument> convert_path(const std::filesystem::path& path, const Options& options = {});

}  // namespace olv::pavlix_md
