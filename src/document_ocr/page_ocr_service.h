#pragma once

// The page OCR as the document ingestion reaches it: every page (or the
// pages asked for) read with the ingestion prompt and joined into one
// markdown text; a paused or cancelled model download told apart from other
// failures.

#include <memory>

#include "src/document_ocr/error.h"
#include "src/vector_db/document_services.h"

namespace olv::document_ocr {

// The top-level message; the kind is download_paused / download_cancelled
// for those OCR failures and failed for everything else, a missing model
// file included.
vector_db::PageOcrError to_page_ocr_error(const Error& error);

std::shared_ptr<vector_db::PageOcr> page_ocr_service();

}  // namespace olv::document_ocr
