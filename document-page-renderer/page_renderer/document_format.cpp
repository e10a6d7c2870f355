/*
 * Checks a path before any document is loaded: one function picks the format from the file name
 * alone, the other asks the file system whether a regular file is there. Neither looks at the
 * contents.
 */
#include "document-page-renderer/page_renderer/document_format.h"

#include <sys/stat.h>

#include <cerrno>
#include <fmt/format.h>
#include <system_error>

namespace olv::page_renderer {

doc::Result<DocumentFormat> DocumentFormat::from_path(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  // The last dot counts: "a.b.PDF" gives "pdf", while ".pdf" and "a." are refused.
  const auto dot = name.rfind('.');
  // A leading dot names a hidden file, not an extension.
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) {
    return doc::fail(fmt::format("unable to determine document format from {}", path.string()));
  }
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (ext == "pdf") return DocumentFormat{pdf};
  if (ext == "docx") return DocumentFormat{docx};
  return doc::fail(fmt::format("unsupported file extension: .{}", ext));
}

doc::Result<void> ensure_input_exists(const std::filesystem::path& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file is accepted.
  if (::stat(path.c_str(), &st) != 0) {
    // Copied at once, since the calls that build the message may change errno.
    const int err = errno;
    return std::unexpected(doc::Error(std::error_code(err, std::system_category()).message())
                               .context(fmt::format("failed to access input document {}", path.string())));
  }
  if (!S_ISREG(st.st_mode)) return doc::fail(fmt::format("input document is not a file: {}", path.string()));
  return {};
}

}  // namespace olv::page_renderer
