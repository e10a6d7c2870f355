#pragma once

// The document commands: ingestion into the vector store (with its stage
// events and the background OCR pass), the document list and the delete.

#include <string_view>

#include "platform/json/read.h"
#include "src/command_bindings/command.h"

namespace olv::commands {

using command_bindings::Answer;
using command_bindings::Args;
using command_bindings::CommandContext;

// "Supported ingestion strategies for a document."
enum class DocumentIngestionMode { hybrid, text_only, ocr_only };
std::string_view to_string(DocumentIngestionMode mode);
json::Status read_json(json::Node n, DocumentIngestionMode& out);

Answer ingest_document(CommandContext& ctx, const Args& args);
Answer get_document_names(CommandContext& ctx, const Args& args);
Answer delete_document(CommandContext& ctx, const Args& args);

}  // namespace olv::commands
