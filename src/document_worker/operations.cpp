// The worker's side of each operation: the same calls the application made
// in its own process before documents moved here. PDFs are read here; the
// office formats by the office module (office.h).

#include "src/document_worker/operations.h"

#include <cmath>
#include <string>

#include "document-page-renderer/page_renderer/convert.h"
#include "document-page-renderer/page_renderer/document_format.h"
#include "document-page-renderer/page_renderer/pdf_pages.h"
#include "src/document_worker/answers.h"
#include "src/document_worker/office.h"
#include "src/document_worker/worker.h"

namespace olv::document_worker {
namespace {

namespace fs = std::filesystem;
using page_renderer::DocumentFormat;

Answer markdown(const Message& request) {
  const fs::path path(request[1]);
  // The format comes from the path alone, so an unsupported extension is reported before a missing
  // file.
  auto format = DocumentFormat::from_path(path);
  if (!format) return error(format.error());
  if (auto exists = page_renderer::ensure_input_exists(path); !exists) return error(exists.error());
  // The whole request is passed on, name included, because the module dispatches on the same
  // fields.
  if (format->kind != DocumentFormat::pdf) return handle_office_request(request);
  auto converted = page_renderer::convert_pdf(path);
  if (!converted) return error(converted.error());
  return ok({std::move(converted->markdown)});
}

// The checks of a page-count or render-page request, as the page renderer
// opens a document; the format once they pass.
doc::Result<DocumentFormat> check_pages_request(const Message& request, float& dpi) {
  // The finiteness test is needed beside the comparison: NaN <= 0 is false, so NaN would pass that
  // alone. On success dpi holds the parsed value for the caller.
  if (!parse_whole(request[2], dpi) || !std::isfinite(dpi) || dpi <= 0) return doc::fail("invalid DPI: " + request[2]);
  const fs::path path(request[1]);
  if (auto exists = page_renderer::ensure_input_exists(path); !exists) return std::unexpected(exists.error());
  // Here a missing file is reported before an unsupported format, the other way round from
  // markdown. The result carries either the format or its error.
  return DocumentFormat::from_path(path);
}

Answer page_count(const Message& request) {
  float dpi = 0;
  auto format = check_pages_request(request, dpi);
  if (!format) return error(format.error());
  if (format->kind != DocumentFormat::pdf) return handle_office_request(request);
  // Counting PDF pages takes no DPI, yet a bad one has already failed the request above; for a
  // DOCX file the module uses it.
  auto count = page_renderer::count_pdf_pages(fs::path(request[1]));
  if (!count) return error(count.error());
  return ok({std::to_string(*count)});
}

Answer render_page(const Message& request) {
  std::uint32_t index = 0;
  // The index is parsed before the shared checks, so a request with both a bad index and a bad DPI
  // reports the index.
  if (!parse_whole(request[3], index)) return error("invalid page index: " + request[3]);
  float dpi = 0;
  auto format = check_pages_request(request, dpi);
  if (!format) return error(format.error());
  if (format->kind != DocumentFormat::pdf) return handle_office_request(request);
  auto page = page_renderer::render_pdf_page(fs::path(request[1]), index, dpi);
  if (!page) return error(page.error());
  return ok({std::move(page->png), std::to_string(page->index), std::to_string(page->width),
             std::to_string(page->height)});
}

}  // namespace

Answer handle_request(const Message& request) {
  using namespace operation;
  const std::string_view name = request.empty() ? std::string_view() : std::string_view(request[0]);
  const std::size_t args = request.empty() ? 0 : request.size() - 1;
  // The argument counts guard the indexing in the operations, which read request[1] to request[3]
  // unchecked.
  if (name == kMarkdown && args == 1) return markdown(request);
  if (name == kPageCount && args == 2) return page_count(request);
  if (name == kRenderPage && args == 3) return render_page(request);
  // These have no PDF case, so they go straight to the module, with only their name and argument
  // count looked at here. The first such request in a worker also loads the module.
  if ((name == kConvert || name == kHtml || name == kDocxLayout || name == kSearchLinks) && args == 1) {
    return handle_office_request(request);
  }
  return error("unknown document worker request: " + std::string(name));
}

}  // namespace olv::document_worker
