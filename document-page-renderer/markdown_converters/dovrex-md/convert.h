#pragma once

// DOCX to markdown on the document model: ATX headings from heading styles
// or outline levels, paragraphs, bold and italic, links, list items from
// numbering, GFM pipe tables and footnotes; equations as their linear text,
// a drop cap joined to the paragraph it begins. Pictures become assets;
// content that has no markdown form is reported in the diagnostics.

#include <filesystem>

#include "document-page-renderer/error.h"
#include "document-page-renderer/markdown_converters/converted_document.h"
#include "document-page-renderer/markdown_converters/dovrex/facade/document.h"

namespace olv::dovrex_md {

struct Options {
  // Folder the markdown names pictures under ("media/image1.png").
  std::string asset_folder = "media";
};

doc::Result<doc::ConvertedDocument> convert_path(const std::filesystem::path& path, const Options& options = {});
doc::Result<doc::ConvertedDocument> convert_document(const dovrex::Document& document, const Options& options = {});

}  // namespace olv::dovrex_md
