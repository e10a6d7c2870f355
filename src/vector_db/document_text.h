#pragma once

// From a document file to the store's chunk records: the extension rules,
// the extraction router (PDF and DOCX through the page renderer with a
// content check, presentations and spreadsheets through the multi-format
// converter, HTML through the HTML step, CSV as text), and the splitting and
// embedding into records with the two text-level writes.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/vector_db/document_services.h"
#include "src/vector_db/vector_db.h"

namespace olv::vector_db {

// The last component's extension with ASCII letters lowered; "Extension
// (i.e. .pdf) is required!" when there is none or it is not UTF-8.
Result<std::string> normalized_extension(const std::filesystem::path& path);

// "pdf" or "docx": the page OCR can read it too.
bool supports_ocr_ingestion(const std::filesystem::path& path);

// The most text a document may give: larger files and conversions are
// refused, since every chunk is embedded and held until the store write.
inline constexpr std::uint64_t kDocumentTextLimit = std::uint64_t{256} << 20;

// The document's text (markdown for converted formats, by `services`),
// trimmed. A path holding NUL is refused (it would name another file to the
// system).
Result<std::string> extract_document_text_markdown(const std::filesystem::path& path,
                                                   const DocumentServices& services);

// The whole file as UTF-8 text, or the I/O error's message. Regular files of
// at most kDocumentTextLimit bytes, opened without blocking.
Result<std::string> read_utf8_file(const std::filesystem::path& path);

// Splits and embeds the text into records (seq from 0, metadata stamped on
// each). Fails before touching the model when no chunk results.
Result<std::vector<TextEmbeddingChunk>> prepare_document_chunks(const VectorDB& store, std::string_view file_name,
                                                                std::string_view text, std::uint32_t max_chunk_size,
                                                                const std::optional<DocumentInsertMetadata>& metadata);

// Adds the text's chunks to the document's (path's file name).
Result<void> insert_document_text(const VectorDB& store, const std::filesystem::path& path, std::string_view text,
                                  std::uint32_t max_chunk_size);

// Replaces the document's chunks with the text's. With metadata naming an
// extension and a source, only that extension's chunks of that source are
// replaced (its document snapshot); otherwise the user's chunks are.
Result<void> replace_document_text_with_metadata(const VectorDB& store, const std::filesystem::path& path,
                                                 std::string_view text, std::uint32_t max_chunk_size,
                                                 const std::optional<DocumentInsertMetadata>& metadata);

}  // namespace olv::vector_db
