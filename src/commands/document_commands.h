#pragma once

// The document commands: ingestion into the vector store (with its stage
// events and the background OCR pass), the document list and the delete.

#include <optional>
#include <string>
#include <string_view>

#include "platform/json/fields.h"
#include "src/command_bindings/command.h"

namespace olv::commands {

using command_bindings::Answer;
using command_bindings::Args;
using command_bindings::CommandContext;

// "Supported ingestion strategies for a document."
enum class DocumentIngestionMode { hybrid, text_only, ocr_only };
constexpr json::Words<3> json_words(const DocumentIngestionMode*) {
  return {"DocumentIngestionMode", {"hybrid", "text_only", "ocr_only"}};
}
json::Status read_json(json::Node n, DocumentIngestionMode& out);
json::Ordered write_json(const DocumentIngestionMode& mode);

// The payload of the ingestion's stage events.
struct DocumentIngestionStage {
  std::string file_name;
  std::string stage;
  DocumentIngestionMode mode = DocumentIngestionMode::hybrid;
  std::optional<std::string> message;  // the failure's

  static constexpr json::Form kJsonForm{.name = "DocumentIngestionStage", .rename = json::camel_case};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("file_name", r.file_name);
    f("stage", r.stage);
    f("mode", r.mode);
    f("message", r.message);
  }
};
json::Status read_json(json::Node n, DocumentIngestionStage& out);
json::Ordered write_json(const DocumentIngestionStage& stage);

Answer ingest_document(CommandContext& ctx, const Args& args);
Answer get_document_names(CommandContext& ctx, const Args& args);
Answer delete_document(CommandContext& ctx, const Args& args);

}  // namespace olv::commands
