#pragma once

// The command that reads pages of a PDF or DOCX file with the page-reading
// model and answers the text of each page, storing nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/read.h"
#include "platform/json/write.h"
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
};

// OCR output for a single page.
struct OcrPageResult {
  std::uint64_t page_number = 0;
  std::string text;
};

// Complete OCR response containing the processed pages.
struct OcrDocumentResponse {
  std::vector<OcrPageResult> pages;
};

// camelCase keys; nothing is trimmed or checked while reading.
json::Status read_json(json::Node n, OcrDocumentRequest& out);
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
