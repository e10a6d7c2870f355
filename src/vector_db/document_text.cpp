/*
 * Turns a document file into trimmed, size-limited text, and text into embedded chunk records for
 * the store. The extension picks the converter in extract_document_text_markdown; its result is
 * what the two write functions take as text. Both of them go through prepare_document_chunks,
 * which splits the text and embeds each piece. The store is written only after the last piece is
 * embedded, so a failed split or embedding leaves the stored chunks as they were. Errors travel up
 * as messages in the Result.
 */
#include "src/vector_db/document_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <fmt/format.h>

#include "platform/url/utf8.h"
#include "src/utils/read_regular_file.h"
#include "src/vector_db/chunking/markdown_splitter.h"
#include "src/vector_db/document_conversion/extract_text_from_html.h"
#include "src/vector_db/document_services.h"

namespace olv::vector_db {

namespace {

// Applies to PDF and DOCX only: 19 characters that are not white space are refused, 20 are enough.
constexpr std::size_t kMinimumConvertedCharacters = 20;

// Relies on sanitize_utf8 giving valid text back unchanged and altering anything else.
bool is_utf8(std::string_view s) { return url::sanitize_utf8(s) == s; }

// Counts code points, not bytes: "é a" is four bytes but gives 2. U8_NEXT moves i forward itself
// and sets c negative for an ill-formed sequence, which is counted as a character.
std::size_t non_space_characters(std::string_view text) {
  std::size_t count = 0;
  int32_t i = 0;
  const auto length = static_cast<int32_t>(text.size());
  while (i < length) {
    UChar32 c;
    U8_NEXT(text.data(), i, length, c);
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) ++count;
  }
  return count;
}

std::string path_text(const std::filesystem::path& path) { return url::sanitize_utf8(path.native()); }

// The limit is in bytes and inclusive: a text of exactly 268435456 bytes passes, one byte more is
// an error.
Result<std::string> within_limit(std::string text, const std::filesystem::path& path) {
  if (text.size() > kDocumentTextLimit) {
    return std::unexpected(fmt::format("Markdown extraction produced more than {} bytes for {}", kDocumentTextLimit,
                                       path_text(path)));
  }
  return text;
}

// The shared path of PDF and DOCX. A converter can succeed and still give next to nothing, so the
// content is counted before the result is accepted.
Result<std::string> converted_page_document(const std::filesystem::path& path, const ConvertFile& convert) {
  auto markdown = convert(path);
  if (!markdown) return std::unexpected(std::move(markdown.error()));
  // A view into markdown's string, so it must be copied out before this function returns.
  std::string_view trimmed = trim_white_space(*markdown);
  if (non_space_characters(trimmed) < kMinimumConvertedCharacters) {
    return std::unexpected("Markdown extraction produced too little content for " + path_text(path));
  }
  return within_limit(std::string(trimmed), path);
}

}  // namespace

// "Report.PDF" gives "pdf" and "a.tar.gz" gives "gz". A name whose only dot comes first, such as
// ".pdf", has no extension here. "name." succeeds with an empty extension, which the extraction
// router then refuses as invalid.
Result<std::string> normalized_extension(const std::filesystem::path& path) {
  const std::string missing = "Extension (i.e. .pdf) is required!";
  auto last = last_path_component(path.native());
  if (!last) return std::unexpected(missing);
  const std::size_t dot = last->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::unexpected(missing);
  std::string ext(last->substr(dot + 1));
  if (!is_utf8(ext)) return std::unexpected(missing);
  for (char& c : ext) {
    // Plain ASCII arithmetic keeps the result independent of the locale and leaves the bytes of
    // multi-byte characters alone.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

// A path without a usable extension counts as not supported; its error is dropped.
bool supports_ocr_ingestion(const std::filesystem::path& path) {
  auto ext = normalized_extension(path);
  return ext && (*ext == "pdf" || *ext == "docx");
}

Result<std::string> read_utf8_file(const std::filesystem::path& path) {
  auto bytes = utils::read_regular_file(path.native(), kDocumentTextLimit);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (!is_utf8(*bytes)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return std::move(*bytes);
}

// The converter members of services that an extension leads to must be set, as with_defaults
// ensures: calling an empty std::function throws instead of returning an error.
Result<std::string> extract_document_text_markdown(const std::filesystem::path& path,
                                                   const DocumentServices& services) {
  if (path.native().find('\0') != std::string::npos) return std::unexpected(std::string(utils::kNulInPath));
  auto ext = normalized_extension(path);
  if (!ext) return std::unexpected(std::move(ext.error()));
  // A placeholder error: each branch below either assigns text or returns.
  Result<std::string> text = std::unexpected(std::string());
  if (*ext == "pdf") {
    // Returns directly, since converted_page_document has already trimmed the text and checked its
    // size. The formats that reach the end of this function have no minimum, so a CSV holding just
    // "a,b" is accepted.
    return converted_page_document(path, services.convert_pdf);
  } else if (*ext == "docx") {
    return converted_page_document(path, services.convert_docx);
  } else if (*ext == "pptx" || *ext == "pptm" || *ext == "ppt" || *ext == "xlsx" || *ext == "xlsm" || *ext == "xls") {
    text = services.convert_document(path);
  } else if (*ext == "html" || *ext == "htm") {
    // The page must be valid UTF-8 before conversion; a declared charset is not looked at here.
    auto html = read_utf8_file(path);
    if (!html) return std::unexpected(std::move(html.error()));
    text = document_conversion::extract_text_from_html(*html, services.convert_html);
  } else if (*ext == "csv") {
    text = read_utf8_file(path);
  } else {
    return std::unexpected("Extension invalid: " + *ext);
  }
  if (!text) return std::unexpected(std::move(text.error()));
  return within_limit(std::string(trim_white_space(*text)), path);
}

// All or nothing: the first piece that fails to embed discards the records made so far.
Result<std::vector<TextEmbeddingChunk>> prepare_document_chunks(const VectorDB& store, std::string_view file_name,
                                                                std::string_view text, std::uint32_t max_chunk_size,
                                                                const std::optional<DocumentInsertMetadata>& metadata) {
  auto pieces = split_markdown(text, max_chunk_size);
  if (!pieces) return std::unexpected(std::move(pieces.error()));
  if (pieces->empty()) return std::unexpected("Document extraction produced no chunks for " + std::string(file_name));
  auto model = store.get_or_init_model();
  if (!model) return std::unexpected(std::move(model.error()));
  // The first star opens the Result and the second the handle inside it; what that refers to can
  // still be empty.
  if (!**model) return std::unexpected(std::string("Text embedding model not initialized"));
  std::vector<TextEmbeddingChunk> chunks;
  chunks.reserve(pieces->size());
  for (std::size_t i = 0; i < pieces->size(); ++i) {
    // Embedding has to come before the move into chunk.content below, which leaves the piece
    // without its text.
    auto vector = (**model)->embed_for_storage((*pieces)[i]);
    if (!vector) return std::unexpected(std::move(vector.error()));
    TextEmbeddingChunk chunk;
    chunk.embedding = std::move(*vector);
    chunk.file_name = std::string(file_name);
    chunk.content = std::move((*pieces)[i]);
    // The position in the split: three pieces get 0, 1 and 2.
    chunk.seq = static_cast<std::uint32_t>(i);
    if (metadata) {
      chunk.source = metadata->source;
      chunk.extension_id = metadata->extension_id;
      if (metadata->hidden_from_document_list) chunk.hidden_from_document_list = true;
    }
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

// Passes no metadata, so the records keep the default source and extension id.
Result<void> insert_document_text(const VectorDB& store, const std::filesystem::path& path, std::string_view text,
                                  std::uint32_t max_chunk_size) {
  auto name = file_name_from_path(path);
  if (!name) return std::unexpected(std::move(name.error()));
  auto chunks = prepare_document_chunks(store, *name, text, max_chunk_size, std::nullopt);
  if (!chunks) return std::unexpected(std::move(chunks.error()));
  return store.insert_prepared_document_chunks(*name, *chunks);
}

Result<void> replace_document_text_with_metadata(const VectorDB& store, const std::filesystem::path& path,
                                                 std::string_view text, std::uint32_t max_chunk_size,
                                                 const std::optional<DocumentInsertMetadata>& metadata) {
  auto name = file_name_from_path(path);
  if (!name) return std::unexpected(std::move(name.error()));
  auto chunks = prepare_document_chunks(store, *name, text, max_chunk_size, metadata);
  if (!chunks) return std::unexpected(std::move(chunks.error()));
  // Both values are needed to name an extension's snapshot. If either is absent, the general
  // replacement below runs.
  if (metadata && metadata->extension_id && metadata->source) {
    return store.replace_extension_document_chunks(*name, {*metadata->extension_id, *metadata->source}, *chunks);
  }
  // Only success or failure is passed on; a value in the store's result is not used.
  auto replaced = store.replace_prepared_document_chunks(*name, *chunks);
  if (!replaced) return std::unexpected(std::move(replaced.error()));
  return {};
}

}  // namespace olv::vector_db
