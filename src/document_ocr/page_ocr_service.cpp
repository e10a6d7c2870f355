/*
 * Adapts the page reading to the interface the ingestion calls: a request becomes one run over its
 * pages, and the run's error is reduced to a kind and a message.
 */
#include "src/document_ocr/page_ocr_service.h"

#include "src/document_ocr/ocr_pages.h"

namespace olv::document_ocr {
namespace {

class DocumentOcrPages final : public vector_db::PageOcr {
 public:
  std::expected<std::string, vector_db::PageOcrError> read_document(const vector_db::PageOcrRequest& request) override {
    std::optional<std::vector<std::uint64_t>> pages;
    // An empty list here means the whole document, so it must become an absent one; passed on as
    // it is, it would select no pages.
    if (!request.page_numbers.empty()) pages = request.page_numbers;
    // `downloads` is dereferenced unchecked, so a request must carry it.
    auto read = ocr_document_pages(request.host, *request.downloads, request.document, pages, kIngestionPrompt);
    if (!read) return std::unexpected(to_page_ocr_error(read.error()));
    return join_ocr_pages(*read);
  }
};

}  // namespace

vector_db::PageOcrError to_page_ocr_error(const Error& error) {
  using Kind = vector_db::PageOcrError::Kind;
  // Stays `failed` unless the error holds one of the two download outcomes below.
  Kind kind = Kind::failed;
  if (const auto& ocr = error.ocr_error()) {
    if (ocr->kind == OcrError::download_paused) kind = Kind::download_paused;
    if (ocr->kind == OcrError::download_cancelled) kind = Kind::download_cancelled;
  }
  return {kind, error.message()};
}

std::shared_ptr<vector_db::PageOcr> page_ocr_service() { return std::make_shared<DocumentOcrPages>(); }

}  // namespace olv::document_ocr
