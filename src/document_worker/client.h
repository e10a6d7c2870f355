#pragma once

// Documents from outside (PDF, DOCX, slides, sheets, OpenDocument, archives,
// HTML) are parsed and rendered in worker processes of this very program,
// each bounded in memory, processor time and answer time, so that a
// document that crashes a parser, exhausts memory or never ends costs one
// failed request, never the application. Workers are reused: a request takes
// an idle one, or starts one. A worker that fails is ended, and the request
// fails with the step's own text ("failed to convert PDF {path} to Markdown",
// ...) around the cause.
//
// The program that calls these must call run_if_worker (worker.h) first
// thing in its main.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "document-page-renderer/error.h"
#include "document-page-renderer/page_renderer/document_format.h"
#include "document-page-renderer/page_renderer/rendered_page.h"
#include "src/document_worker/search_result_links.h"

namespace olv::document_worker {

struct Limits {
  std::uint64_t address_space = std::uint64_t{2} << 30;  // of each worker; none under AddressSanitizer
  std::chrono::seconds processor_time{120};               // per request
  std::chrono::milliseconds answer_time{300'000};         // per request, a worker's start included
  std::uint64_t answer_bytes = std::uint64_t{1} << 30;    // the largest answer taken
};

// How workers start: by default this program is started again. A program
// that runs a single thread whenever it asks for a worker (a command-line
// tool) may have its workers forked from itself instead, which spares
// loading the program again; `serve` is what such a worker runs (worker.h).
// Null goes back to starting the program again.
void fork_workers(int (*serve)(std::uint64_t processor_seconds));

// Requests made after this use these limits; idle workers started under
// others are ended.
void set_limits(const Limits& limits);
Limits current_limits();
// Ends the idle workers (the next request starts a new one).
void end_idle_workers();

// Markdown of a PDF or DOCX file, the format from its extension: the checks
// and the conversion of the page renderer, with its error texts.
doc::Result<std::string> markdown(const std::filesystem::path& path);
// The multi-format converter's markdown; an error holds its display text.
doc::Result<std::string> convert_document(const std::filesystem::path& path);
// HTML as markdown; fails when the page cannot be converted.
doc::Result<std::string> html_to_markdown(std::string_view html);
// A DOCX file's laid-out pages as JSON.
doc::Result<std::string> docx_layout_json(const std::filesystem::path& path);
// The links of a search engine's results page.
doc::Result<std::vector<PageLink>> search_result_links(std::string_view html);

// The page renderer in a worker: open checks the path (it parses nothing),
// every count and render runs in a worker.
class PageRenderer {
 public:
  static doc::Result<PageRenderer> open(const std::filesystem::path& path, float dpi);

  doc::Result<std::uint32_t> page_count() const;
  doc::Result<page_renderer::RenderedPage> render_page(std::uint32_t index) const;

  const std::filesystem::path& path() const { return path_; }
  float dpi() const { return dpi_; }
  page_renderer::DocumentFormat format() const { return format_; }

 private:
  PageRenderer(std::filesystem::path path, float dpi, page_renderer::DocumentFormat format)
      : path_(std::move(path)), dpi_(dpi), format_(format) {}

  std::filesystem::path path_;
  float dpi_;
  page_renderer::DocumentFormat format_;
};

}  // namespace olv::document_worker
