/*
 * Gives each empty member of a DocumentServices a fallback, so that callers can invoke it without
 * testing it first. The PDF, DOCX, multi-format and OCR fallbacks just return an error, while the
 * HTML one does convert, through html_to_markdown.
 */
#include "src/vector_db/document_services.h"

#include "platform/url/utf8.h"
#include "src/vector_db/document_conversion/html_to_markdown.h"

namespace olv::vector_db {

namespace {

class NoPageOcr final : public PageOcr {
 public:
  std::expected<std::string, PageOcrError> read_document(const PageOcrRequest&) override {
    return std::unexpected(PageOcrError{PageOcrError::Kind::failed, "page OCR is " + std::string(kNotInstalled)});
  }
};

// The returned function owns kind, because it is called long after this call has ended.
ConvertFile missing_converter(std::string kind) {
  return [kind = std::move(kind)](const std::filesystem::path& path) -> std::expected<std::string, std::string> {
    return std::unexpected("failed to convert " + kind + " " + url::sanitize_utf8(path.native()) + " to Markdown");
  };
}

}  // namespace

DocumentServices with_defaults(DocumentServices s) {
  if (!s.convert_pdf) s.convert_pdf = missing_converter("PDF");
  if (!s.convert_docx) s.convert_docx = missing_converter("DOCX");
  if (!s.convert_document) {
    s.convert_document = [](const std::filesystem::path&) -> std::expected<std::string, std::string> {
      return std::unexpected("the document converter is " + std::string(kNotInstalled));
    };
  }
  if (!s.convert_html) {
    s.convert_html = [](std::string_view html) -> std::expected<std::string, std::string> {
      auto markdown = document_conversion::html_to_markdown(html);
      if (!markdown) return std::unexpected(std::string(document_conversion::kUnreadableHtml));
      return std::move(*markdown);
    };
  }
  if (!s.page_ocr) s.page_ocr = std::make_shared<NoPageOcr>();
  return s;
}

// A given set is returned as it is, empty members included, so it has to pass through
// with_defaults beforehand. The reference is valid only while the caller's shared_ptr keeps the
// set alive.
const DocumentServices& services_or_defaults(const std::shared_ptr<const DocumentServices>& services) {
  if (services) return *services;
  // Built once, on the first call without services, and then shared by later ones.
  static const DocumentServices defaults = with_defaults({});
  return defaults;
}

}  // namespace olv::vector_db
