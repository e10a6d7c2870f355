// The office module (office.h): the worker's operations on DOCX, the
// multi-format converter's formats and HTML. The worker has checked each
// request's arguments and the document's path and format before it comes
// here.

#include <exception>
#include <new>
#include <string>

#include "document-page-renderer/markdown_converters/dovrex/layout/engine.h"
#include "document-page-renderer/page_renderer/convert.h"
#include "document-page-renderer/page_renderer/docx_pages.h"
#include "document-page-renderer/quillet/convert.h"
#include "src/document_worker/answers.h"
#include "src/document_worker/office.h"
#include "src/document_worker/operations.h"
#include "src/document_worker/search_result_links.h"
#include "src/vector_db/document_conversion/html_to_markdown.h"

namespace olv::document_worker {
namespace {

namespace fs = std::filesystem;

Answer markdown(const fs::path& path) {
  // Only DOCX is converted here: the worker's own markdown operation keeps PDFs and passes on the
  // rest.
  auto converted = page_renderer::convert_docx(path);
  if (!converted) return error(converted.error());
  return ok({std::move(converted->markdown)});
}

Answer convert(const std::string& path) {
  auto markdown = quillet::convert(path);
  // This converter's error is an object, so its display text is taken; the page renderer's errors
  // go into the answer as they are.
  if (!markdown) return error(markdown.error().text());
  return ok({std::move(*markdown)});
}

Answer html(std::string_view text) {
  auto markdown = vector_db::document_conversion::html_to_markdown(text);
  // The conversion gives no cause of its own, so each failure carries the same fixed text.
  if (!markdown) return error(std::string(vector_db::document_conversion::kUnreadableHtml));
  return ok({std::move(*markdown)});
}

Answer page_count(const Message& request) {
  float dpi = 0;
  // The module receives the request as it was sent, so the DPI is parsed from its text again,
  // although the worker has already checked its range. Reading request[2] relies on the argument
  // count tested in handle.
  if (!parse_whole(request[2], dpi)) return error("invalid DPI: " + request[2]);
  auto count = page_renderer::count_docx_pages(fs::path(request[1]), dpi);
  if (!count) return error(count.error());
  return ok({std::to_string(*count)});
}

Answer render_page(const Message& request) {
  float dpi = 0;
  std::uint32_t index = 0;
  if (!parse_whole(request[2], dpi)) return error("invalid DPI: " + request[2]);
  if (!parse_whole(request[3], index)) return error("invalid page index: " + request[3]);
  auto page = page_renderer::render_docx_page(fs::path(request[1]), index, dpi);
  if (!page) return error(page.error());
  // The order of the fields is part of the protocol: image bytes first, then index, width and
  // height in decimal. The PNG is moved, which spares a copy of a large buffer.
  return ok({std::move(page->png), std::to_string(page->index), std::to_string(page->width),
             std::to_string(page->height)});
}

Answer docx_layout(const fs::path& path) {
  auto result = page_renderer::lay_out_docx(path);
  if (!result) return error(result.error());
  return ok({dovrex::layout::layout_result_json(*result)});
}

Answer search_links(std::string_view html) {
  auto links = parse_search_result_links(html);
  if (!links) return error("the HTML parser gave no tree");
  std::vector<std::string> strings;
  // Two strings for each link, href and then text, so a reader must take them in pairs: 3 links
  // give 6 strings. A page without links gives an empty packed field and still an ok answer.
  strings.reserve(2 * links->size());
  for (auto& link : *links) {
    strings.push_back(std::move(link.href));
    strings.push_back(std::move(link.text));
  }
  return ok({pack(strings)});
}

Answer handle(const Message& request) {
  using namespace operation;
  const std::string_view name = request.empty() ? std::string_view() : std::string_view(request[0]);
  // The name is not counted, so {"render-page", path, dpi, index} has 3 arguments. The operations
  // index the request without checks of their own, which makes the count in each test below their
  // guard. A known name with a wrong count falls through to the error at the end.
  const std::size_t args = request.empty() ? 0 : request.size() - 1;
  if (name == kMarkdown && args == 1) return markdown(fs::path(request[1]));
  if (name == kConvert && args == 1) return convert(request[1]);
  if (name == kHtml && args == 1) return html(request[1]);
  if (name == kPageCount && args == 2) return page_count(request);
  if (name == kRenderPage && args == 3) return render_page(request);
  if (name == kDocxLayout && args == 1) return docx_layout(fs::path(request[1]));
  if (name == kSearchLinks && args == 1) return search_links(request[1]);
  return error("unknown office document request: " + std::string(name));
}

}  // namespace
}  // namespace olv::document_worker

// No exception leaves the module: running out of memory is told by the
// result, any other failure by the answer.
extern "C" __attribute__((visibility("default"))) int olv_office_formats_handle(
    const olv::document_worker::Message& request, olv::document_worker::Answer& answer) {
  // The answer is assigned only once handle has returned, so an exception leaves the caller's
  // answer as it was until a handler fills it.
  try {
    answer = olv::document_worker::handle(request);
    return olv::document_worker::kOfficeAnswered;
  } catch (const std::bad_alloc&) {
    // This handler must stand before the one for std::exception, from which bad_alloc derives. The
    // caller turns the code back into a bad_alloc on its own side, so memory running out looks the
    // same whether it happened in the module or in the worker.
    return olv::document_worker::kOfficeOutOfMemory;
  } catch (const std::exception& e) {
    // Other failures count as answered: control goes on to the return below, and the false in the
    // answer marks the error.
    answer = {false, {std::string("the document worker failed: ") + e.what()}};
  } catch (...) {
    answer = {false, {"the document worker failed"}};
  }
  return olv::document_worker::kOfficeAnswered;
}
