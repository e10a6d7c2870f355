#pragma once

// The command that reads pages of a PDF or DOCX file with the page-reading
// model and answers the text of each page, storing nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/fields.h"
#include "src/command_bindings/command.h"
#include "src/command_bindings/table.h"
#include "src/document_ocr/error.h"

namespace olv::commands {

// Sent with every page when the request has no prompt.
inline constexpr std::string_view kDefaultOcrPrompt = "Read this page";

// OCR request for a document path and optional page subset.
struct OcrDocumentRequest {
  std::string document_path;
  std::optional<std::string> prompt;
  std::optional<std::vector<std::uint64_t>> page_numbers;

  // Nothing is trimmed or checked while reading.
  static constexpr json::Form kJsonForm{.name = "OcrDocumentRequest", .rename = json::camel_case};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("document_path", r.document_path);
    f("prompt", r.prompt);
    f("page_numbers", r.page_numbers);
  }
};

// OCR output for a single page.
struct OcrPageResult {
  std::uint64_t page_number = 0;
  std::string text;

  static constexpr json::Form kJsonForm{.name = "OcrPageResult", .rename = json::camel_case};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("page_number", r.page_number);
    f("text", r.text);
  }
};

// Complete OCR response containing the processed pages.
struct OcrDocumentResponse {
  std::vector<OcrPageResult> pages;

  static constexpr json::Form kJsonForm{.name = "OcrDocumentResponse", .rename = json::camel_case};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("pages", r.pages);
  }
};

json::Status read_json(json::Node n, OcrDocumentRequest& out);
json::Status read_json(json::Node n, OcrPageResult& page);
json::Status read_json(json::Node n, OcrDocumentResponse& response);
json::Ordered write_json(const OcrDocumentRequest& request);
json::Ordered write_json(const OcrPageResult& page);
json::Ordered write_json(const OcrDocumentResponse& response);

// {"error_type", "message", "status": "error"}, keys in that (alphabetical) order.
json::Ordered error_value(std::string_view error_type, std::string_view message);

// "ocr_model_not_configured" for a missing model file, else by the top-level
// message: "page_out_of_range", "document_render_failed", or
// "ocr_inference_failed" for everything else.
std::string_view ocr_error_type(const document_ocr::Error& error);

command_bindings::Answer ocr_document(command_bindings::CommandContext& ctx, const command_bindings::Args& args);

// The request reader and the type metadata of the three records.
void register_ocr_document_types(command_bindings::Table& t);

}  // namespace olv::commands
