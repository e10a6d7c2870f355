#pragma once

// What the document road needs from other modules, chosen when the
// application state is made and kept in it: the PDF and DOCX markdown
// converters of the page renderer, the multi-format converter for
// presentations and spreadsheets, the HTML converter, and the page OCR. A
// service that is not given answers that it is not installed, so the road
// fails clearly instead of skipping a step; only the HTML converter has a
// default, the one of this process.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace olv::state {
class Host;
}
namespace olv::download_manager {
struct Downloads;
}

namespace olv::vector_db {

// A converter's markdown, or its error's outermost message.
using ConvertFile = std::function<std::expected<std::string, std::string>(const std::filesystem::path&)>;
using ConvertText = std::function<std::expected<std::string, std::string>(std::string_view)>;

// One OCR pass over a document.
struct PageOcrRequest {
  std::filesystem::path document;
  // 1-based page numbers in the order to read them; empty: every page.
  std::vector<std::uint64_t> page_numbers;
  // For the model files' download events and the data folder.
  std::shared_ptr<state::Host> host;
  // The application's download sessions, where the model files' one goes.
  std::shared_ptr<download_manager::Downloads> downloads;
};

struct PageOcrError {
  enum class Kind {
    failed,              // rendering, model load, inference, ...
    download_paused,     // the user paused the model files' download
    download_cancelled,  // the user cancelled it
  };
  Kind kind = Kind::failed;
  std::string message;  // outermost message, shown as it is
};

class PageOcr {
 public:
  virtual ~PageOcr() = default;
  // Every requested page read by the vision model with the ingestion
  // prompt, joined into one markdown text.
  virtual std::expected<std::string, PageOcrError> read_document(const PageOcrRequest& request) = 0;
};

struct DocumentServices {
  // Format check, input check and conversion of the page renderer; errors
  // carry "failed to convert PDF {} to Markdown" (DOCX likewise) outermost.
  ConvertFile convert_pdf;
  ConvertFile convert_docx;
  // The multi-format converter (presentations, spreadsheets).
  ConvertFile convert_document;
  // HTML pages and files as markdown.
  ConvertText convert_html;
  std::shared_ptr<PageOcr> page_ocr;
};

// The services with the defaults in the members left empty.
DocumentServices with_defaults(DocumentServices services);
// The services an application state holds, or the defaults when it holds
// none.
const DocumentServices& services_or_defaults(const std::shared_ptr<const DocumentServices>& services);

// The defaults' failure, for a state given no services (tests).
inline constexpr std::string_view kNotInstalled = "not installed";

}  // namespace olv::vector_db
