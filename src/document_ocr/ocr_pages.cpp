/*
 * Reads a PDF or DOCX page by page through the model and returns either the separate page texts or
 * one joined markdown text. A run passes through its steps in a fixed order: open the document,
 * settle the page numbers, make sure of the model files, then take the process-wide inference lock
 * and get the backend. A bad path or page number therefore fails before a download or a model load
 * starts. Each step hands back its failure as a Result, and the first one ends the run.
 */
#include "src/document_ocr/ocr_pages.h"

#include <fmt/format.h>

#include <mutex>

#include "platform/crypto/base64.h"
#include "platform/json/detail/utf8.h"
#include "src/document_ocr/model_assets.h"
#include "src/document_ocr/ocr_backend.h"

namespace olv::document_ocr {
namespace {

namespace fs = std::filesystem;

// The result is a view into the argument, so it must not outlive the text it was cut from.
std::string_view trim(std::string_view text) {
  constexpr std::string_view space = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(space);
  // Blank text has to leave here: npos as a start position would make substr throw.
  if (first == std::string_view::npos) return {};
  // For "  ab " the first kept character is at 2 and the last at 3, so the length is 3 - 2 + 1 =
  // 2.
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

// Checks the name only, before a renderer is opened: "Report.PDF" gives ".PDF", then "pdf", and
// passes.
Result<document_worker::PageRenderer> open_document_for_ocr(const fs::path& path) {
  // The text after the name's last ".", none for a name whose only "." leads.
  const std::string extension = path.filename().extension().string();
  // The UTF-8 check comes before the extension is put into the failure text below.
  if (extension.empty() || !json::detail::is_valid_utf8(extension)) return fail("Extension (i.e. .pdf) is required!");
  const std::string lowered = lower_ascii(extension.substr(1));
  if (lowered != "pdf" && lowered != "docx") return fail("Extension invalid for OCR ingestion: " + lowered);
  auto renderer = document_worker::PageRenderer::open(path, kOcrDpi);
  if (!renderer) return std::unexpected(Error::from(renderer.error()));
  return std::move(*renderer);
}

// Only an absent list means the whole document; a list that is present but empty selects no pages
// and is not a failure. With three pages, {3, 1, 3} comes back unchanged and {4} is refused.
Result<std::vector<std::uint64_t>> select_page_numbers(const document_worker::PageRenderer& renderer,
                                                       const std::optional<std::vector<std::uint64_t>>& requested) {
  auto count = renderer.page_count();
  if (!count) return std::unexpected(Error::from(count.error()));
  std::vector<std::uint64_t> pages;
  if (!requested) {
    for (std::uint64_t n = 1; n <= *count; ++n) pages.push_back(n);
    return pages;
  }
  for (const std::uint64_t n : *requested) {
    if (n == 0) return fail("Page numbers are 1-based and must be greater than zero");
    if (n > *count) return fail(fmt::format("Requested page {} is outside the rendered document", n));
    pages.push_back(n);
  }
  return pages;
}

Result<std::string> ocr_rendered_page(model_engine::OlvLlm& backend, const page_renderer::RenderedPage& page,
                                      std::string_view prompt, const json::Value& options, const fs::path& path) {
  // The renderer counts from 0 and the model call from 1. The index is widened before 1 is added,
  // so the sum cannot wrap.
  const std::uint64_t page_number = std::uint64_t{page.index} + 1;
  std::vector<model_engine::OcrImageInput> images;
  images.push_back({page_number,
                    crypto::base64_encode(crypto::as_bytes(page.png)),
                    "image/png"});
  auto texts = backend.ocr_images(prompt, std::move(images), options);
  // Only the backend's top message is carried over; its causes are not.
  if (!texts) return fail(fmt::format("failed to OCR document {}: {}", path.string(), texts.error().message));
  if (texts->empty()) {
    return fail(fmt::format("failed to OCR page {} from {}: OCR returned no text", page_number, path.string()));
  }
  return std::move(texts->back());
}

Result<std::vector<OcrExtractedPage>> ocr_document_pages(const std::shared_ptr<state::Host>& app,
                                                         const download_manager::Downloads& downloads,
                                                         const fs::path& path,
                                                         const std::optional<std::vector<std::uint64_t>>& page_numbers,
                                                         std::string_view prompt) {
  auto renderer = open_document_for_ocr(path);
  if (!renderer) return std::unexpected(std::move(renderer.error()).context("failed to prepare document " + path.string()));
  auto selected = select_page_numbers(*renderer, page_numbers);
  if (!selected) return std::unexpected(std::move(selected.error()));
  if (auto assets = ensure_ocr_model_assets(app, downloads); !assets) return std::unexpected(std::move(assets.error()));

  auto models_folder = ocr_models_folder(*app);
  if (!models_folder) return std::unexpected(std::move(models_folder.error()));
  auto paths = required_ocr_model_paths(*models_folder);
  if (!paths) return std::unexpected(std::move(paths.error()));
  if (auto present = require_ocr_model_files(*paths); !present) return std::unexpected(std::move(present.error()));

  // Taken after the model files are in place, so a download does not hold up another run's
  // reading. It is held until the function returns, covering the load and the whole page loop.
  std::unique_lock run(ocr_inference_lock());
  // This shared pointer keeps the backend alive for the loop even if the cache drops it meanwhile.
  auto backend = get_or_load_ocr_rig(paths->weights, paths->mmproj);
  if (!backend) return std::unexpected(std::move(backend.error()));
  const json::Value options = ocr_settings();
  std::vector<OcrExtractedPage> pages;
  pages.reserve(selected->size());
  // Each number is at least 1 after select_page_numbers, so n - 1 below cannot wrap. A failure on
  // a later page discards the texts already read.
  for (const std::uint64_t n : *selected) {
    // One page image alive at a time: rendered, encoded, sent, dropped.
    auto rendered = renderer->render_page(static_cast<std::uint32_t>(n - 1));
    if (!rendered) {
      return std::unexpected(Error::from(rendered.error()).context(fmt::format("failed to render page {} for OCR", n)));
    }
    auto text = ocr_rendered_page(**backend, *rendered, prompt, options, path);
    if (!text) return std::unexpected(std::move(text.error()));
    pages.push_back({n, std::move(*text)});
  }
  return pages;
}

// A page with blank text keeps its heading: "a" and " " give "## Page 1\n\na\n\n## Page 2", the
// last line breaks being cut by the final trim.
std::string join_ocr_pages(const std::vector<OcrExtractedPage>& pages) {
  std::string out;
  for (const auto& page : pages) {
    if (!out.empty()) out += "\n\n";
    out += fmt::format("## Page {}\n\n{}", page.page_number, trim(page.text));
  }
  // Copied into a new string because trim returns a view of the local `out`.
  return std::string(trim(out));
}

Result<std::string> extract_document_text_with_ocr(const std::shared_ptr<state::Host>& app,
                                                   const download_manager::Downloads& downloads, const fs::path& path) {
  auto pages = ocr_document_pages(app, downloads, path, std::nullopt, kIngestionPrompt);
  if (!pages) return std::unexpected(std::move(pages.error()));
  return join_ocr_pages(*pages);
}

}  // namespace olv::document_ocr
