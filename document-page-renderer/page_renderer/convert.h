#pragma once

// Markdown from PDF and DOCX files, as the document ingestion asks for it.

#include <filesystem>

#include "document-page-renderer/error.h"
#include "document-page-renderer/markdown_converters/converted_document.h"

namespace olv::page_renderer {

// Failures carry "failed to convert DOCX {path} to Markdown" outermost.
doc::Result<doc::ConvertedDocument> convert_docx(const std::filesystem::path& path);
// Failures carry "failed to convert PDF {path} to Markdown" outermost.
doc::Result<doc::ConvertedDocument> convert_pdf(const std::filesystem::path& path);

}  // namespace olv::page_renderer
