#pragma once

// What kind of document a path names, and whether it can be read at all.

#include <filesystem>

#include "document-page-renderer/error.h"

namespace olv::page_renderer {

struct DocumentFormat {
  enum Kind { pdf, docx };
  Kind kind = pdf;

  // By the extension lower-cased in ASCII: "pdf" or "docx".
  static doc::Result<DocumentFormat> from_path(const std::filesystem::path& path);
  bool operator==(const DocumentFormat&) const = default;
};

// Succeeds when the path's metadata can be read and it is a regular file.
doc::Result<void> ensure_input_exists(const std::filesystem::path& path);

}  // namespace olv::page_renderer
