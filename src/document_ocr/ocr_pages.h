#pragma once

// Reading the pages of a PDF or DOCX document with the page-reading model:
// each selected page is rendered at 150 DPI, sent as one PNG with the prompt,
// and its answer kept as it came. Only one run reads pages at a time in the
// process.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document-page-renderer/page_renderer/document_renderer.h"
#include "src/document_worker/client.h"
#include "platform/json/node.h"
#include "src/document_ocr/error.h"
#include "src/download_manager/downloads.h"
#include "src/model_engine/olv_llm.h"
#include "src/state/host.h"

namespace olv::document_ocr {

inline constexpr float kOcrDpi = 150.0F;
// Sent with every page when the ingestion reads a document.
inline constexpr std::string_view kIngestionPrompt =
    "Read this page exactly as written. Preserve headings, lists, and tables as markdown.";

struct OcrExtractedPage {
  std::uint64_t page_number = 0;  // 1-based, as selected
  std::string text;               // the model's answer, untrimmed

  bool operator==(const OcrExtractedPage&) const = default;
};

// The pages in the order asked (every page in document order when none are
// given), or the first failure; never part of the pages.
// The model files are fetched, when they must be, in a session of the
// application's `downloads`.
Result<std::vector<OcrExtractedPage>> ocr_document_pages(const std::shared_ptr<state::Host>& app,
                                                         const download_manager::Downloads& downloads,
                                                         const std::filesystem::path& path,
                                                         const std::optional<std::vector<std::uint64_t>>& page_numbers,
                                                         std::string_view prompt);

// Every page with the ingestion prompt, joined by join_ocr_pages.
Result<std::string> extract_document_text_with_ocr(const std::shared_ptr<state::Host>& app,
                                                   const download_manager::Downloads& downloads,
                                                   const std::filesystem::path& path);

// "## Page {n}\n\n{trimmed text}" per page, joined with "\n\n", the whole
// trimmed.
std::string join_ocr_pages(const std::vector<OcrExtractedPage>& pages);

// A renderer at 150 DPI for a "pdf" or "docx" path (extension in any case);
// its pages are counted and rendered in document workers. Failures:
// "Extension (i.e. .pdf) is required!", "Extension invalid for OCR
// ingestion: {ext}", or the renderer's own.
Result<document_worker::PageRenderer> open_document_for_ocr(const std::filesystem::path& path);

// The requested numbers as they are (order and repeats kept), or 1..count.
// Failures: "Page numbers are 1-based and must be greater than zero",
// "Requested page {n} is outside the rendered document", or the count's.
Result<std::vector<std::uint64_t>> select_page_numbers(const document_worker::PageRenderer& renderer,
                                                       const std::optional<std::vector<std::uint64_t>>& requested);

// One rendered page read by the backend: the last answer text. Failures:
// "failed to OCR document {path}: {the backend's message}", "failed to OCR
// page {n} from {path}: OCR returned no text".
Result<std::string> ocr_rendered_page(model_engine::OlvLlm& backend, const page_renderer::RenderedPage& page,
                                      std::string_view prompt, const json::Value& options,
                                      const std::filesystem::path& path);

}  // namespace olv::document_ocr
