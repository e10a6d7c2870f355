#include "src/commands/ocr_document.h"

#include "src/document_ocr/ocr_pages.h"

namespace olv::commands {

json::Status read_json(json::Node n, OcrDocumentRequest& out) {
  return json::Struct("OcrDocumentRequest")
      .field("documentPath", out.document_path)
      .field("prompt", out.prompt)
      .field("pageNumbers", out.page_numbers)
      .read(n);
}

json::Ordered write_json(const OcrPageResult& page) {
  return json::ObjectWriter().field("pageNumber", page.page_number).field("text", page.text).done();
}

json::Ordered write_json(const OcrDocumentResponse& response) {
  return json::ObjectWriter().field("pages", response.pages).done();
}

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
  t.type<OcrDocumentRequest>("OcrDocumentRequest");
  using Field = command_bindings::TypeDescription::Field;
  constexpr std::string_view kModule = "olv::commands::ocr_document";
  t.describe_type({"OcrDocumentRequest",
                   " OCR request for a document path and optional page subset.",
                   kModule,
                   {Field{"document_path", "text"}, Field{"prompt", "nullable text"},
                    Field{"page_numbers", "nullable list of u64"}},
                   "camelCase"});
  t.describe_type({"OcrDocumentResponse",
                   " Complete OCR response containing the processed pages.",
                   kModule,
                   {Field{"pages", "list of OcrPageResult"}},
                   "camelCase"});
  t.describe_type({"OcrPageResult", " OCR output for a single page.", kModule,
                   {Field{"page_number", "u64"}, Field{"text", "text"}}, "camelCase"});
}

}  // namespace olv::commands
