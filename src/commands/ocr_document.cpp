#include "src/commands/ocr_document.h"

#include "src/command_bindings/describe.h"
#include "src/document_ocr/ocr_pages.h"

namespace olv::commands {

OLV_JSON_FIELDS_IO(OcrDocumentRequest)
OLV_JSON_FIELDS_IO(OcrPageResult)
OLV_JSON_FIELDS_IO(OcrDocumentResponse)

json::Ordered error_value(std::string_view error_type, std::string_view message) {
  return json::ObjectWriter().field("error_type", error_type).field("message", message).field("status", "error").done();
}

std::string_view ocr_error_type(const document_ocr::Error& error) {
  if (const auto& ocr = error.ocr_error();
      ocr && (ocr->kind == document_ocr::OcrError::model_not_found ||
              ocr->kind == document_ocr::OcrError::mmproj_not_found)) {
    return "ocr_model_not_configured";
  }
  const std::string& message = error.message();
  auto holds = [&](std::string_view part) { return message.find(part) != std::string::npos; };
  if (holds("Page numbers are 1-based") || holds("outside the rendered document")) return "page_out_of_range";
  if (holds("failed to prepare document") || holds("failed to render page")) return "document_render_failed";
  return "ocr_inference_failed";
}

command_bindings::Answer ocr_document(command_bindings::CommandContext& ctx, const command_bindings::Args& args) {
  auto request = args.get<OcrDocumentRequest>("request");
  const std::string prompt = request.prompt.value_or(std::string(kDefaultOcrPrompt));
  auto pages = document_ocr::ocr_document_pages(ctx.host, *ctx.state.downloads, request.document_path,
                                                request.page_numbers, prompt);
  if (!pages) return std::unexpected(error_value(ocr_error_type(pages.error()), pages.error().message()));
  OcrDocumentResponse response;
  response.pages.reserve(pages->size());
  for (auto& page : *pages) response.pages.push_back({page.page_number, std::move(page.text)});
  return write_json(response);
}

void register_ocr_document_types(command_bindings::Table& t) {
  constexpr std::string_view kModule = "olv::commands::ocr_document";
  command_bindings::describe<OcrDocumentRequest>(t, " OCR request for a document path and optional page subset.", kModule);
  command_bindings::describe<OcrDocumentResponse>(t, " Complete OCR response containing the processed pages.", kModule);
  command_bindings::describe<OcrPageResult>(t, " OCR output for a single page.", kModule);
}

}  // namespace olv::commands
