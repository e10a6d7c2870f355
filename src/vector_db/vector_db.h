#pragma once

// The document store: every ingested document as a series of chunk records
// (text and embedding) in the app database's table "text_embedding_chunk",
// keyed by the document's file name alone.
//
// Writers of one file name run one after another under that name's write
// lock; readers take no document lock and see a replacement whole or not at
// all. Every database step takes the read side of the app-database slot,
// which start-up filled before the store was created.
//
// A user's delete or replacement of a name spares the chunks an extension
// wrote as a hidden document snapshot; an extension's snapshot writes touch
// only its own chunks of that name.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/rw_lock.h"
#include "src/state/app_db.h"
#include "src/vector_db/text_embedding_chunk.h"
#include "src/vector_db/text_embedding_model.h"

namespace olv::vector_db {

template <class T>
using Result = std::expected<T, std::string>;

// One name's write lock, with the count of deletes of that name: a write
// prepared before a delete (a background pass) sees the count moved on and
// drops itself instead of bringing the document back.
struct DocumentWriteLock {
  std::mutex mutex;
  std::uint64_t generation = 0;  // read and changed under `mutex`
};

// One chunk of a document read in order.
struct DocumentChunk {
  std::string content;
  std::uint32_t seq = 0;
  std::vector<float> embedding;

  friend bool operator==(const DocumentChunk&, const DocumentChunk&) = default;
};

// One chunk's text and place, for readers that never use the embedding.
struct DocumentChunkText {
  std::string content;
  std::uint32_t seq = 0;

  friend bool operator==(const DocumentChunkText&, const DocumentChunkText&) = default;
};

// Which chunks of a name a scoped replace or delete touches: the chunks of
// one extension with one source label.
struct ExtensionScope {
  std::string extension_id;
  std::string source;
};

using ModelSlot = runtime::RwLock<std::shared_ptr<TextEmbeddingModel>>;
using ModelAccess = runtime::ReadGuard<std::shared_ptr<TextEmbeddingModel>>;

class VectorDB {
 public:
  // The model is created on first use with `make_model` (the ONNX runtime
  // when none is given).
  VectorDB(state::AppDbSlot db, std::filesystem::path model_dir, EmbeddingModelFactory make_model = {});

  const std::filesystem::path& model_dir() const { return shared_->model_dir; }
  const state::AppDbSlot& db() const { return shared_->db; }

  // ---- Model ----
  // Read access to the model slot holding a model, creating the model first
  // when the slot is empty (outside every lock; two racing first uses may
  // both create one, the last stored stays).
  Result<ModelAccess> get_or_init_model() const;
  bool has_model() const;

  // ---- Writers ----
  std::shared_ptr<DocumentWriteLock> get_document_write_lock(std::string_view file_name) const;
  // The name's delete count now; a replace given an older count writes nothing.
  std::uint64_t document_generation(std::string_view file_name) const;

  // Adds the chunks; earlier chunks of the name stay. All or none.
  Result<void> insert_prepared_document_chunks(std::string_view file_name,
                                               const std::vector<TextEmbeddingChunk>& chunks) const;
  // In one transaction: the name's chunks (but extension snapshots) go, the
  // new ones come. On failure the old chunks stay. With `generation` given
  // and a delete of the name since, nothing is written and the answer is
  // false.
  Result<bool> replace_prepared_document_chunks(std::string_view file_name,
                                                const std::vector<TextEmbeddingChunk>& chunks,
                                                std::optional<std::uint64_t> generation = std::nullopt) const;
  // As the replace, limited to the chunks of the scope's extension and source.
  Result<void> replace_extension_document_chunks(std::string_view file_name, const ExtensionScope& scope,
                                                 const std::vector<TextEmbeddingChunk>& chunks) const;

  // Every chunk of the path's file name but extension snapshots; fails with
  // "should have a filename" for a path without one.
  Result<void> delete_document(const std::filesystem::path& path) const;
  Result<void> delete_document_by_name(std::string_view file_name) const;
  // The chunks of the scope's extension and source under the name only.
  Result<void> delete_extension_document(std::string_view file_name, const ExtensionScope& scope) const;

  // ---- Readers ----
  // The name's chunks in ascending seq.
  Result<std::vector<DocumentChunk>> get_document_chunks(std::string_view file_name) const;
  // The same without embeddings: the embedding column is not read at all.
  Result<std::vector<DocumentChunkText>> get_document_texts(std::string_view file_name) const;
  // Without k: every chunk of the allowed names with its cosine similarity to
  // the query (no order promised). With k: the k most similar of them, best
  // first. Records carry fileName, content, seq and similarity.
  Result<std::vector<TextEmbeddingChunk>> retrieve_documents(std::string_view query,
                                                            const std::vector<std::string>& allowed_documents,
                                                            std::optional<std::uint8_t> k = std::nullopt) const;
  // The same for a query already embedded.
  Result<std::vector<TextEmbeddingChunk>> retrieve_by_vector(std::span<const float> query,
                                                            const std::vector<std::string>& allowed_documents,
                                                            std::optional<std::size_t> k = std::nullopt) const;
  // Names with at least one chunk not hidden from the list, in byte order.
  Result<std::vector<std::string>> get_document_names() const;
  // How many chunks the name has.
  Result<std::uint32_t> count_document_chunks(std::string_view file_name) const;

 private:
  struct Shared {
    state::AppDbSlot db;
    std::filesystem::path model_dir;
    EmbeddingModelFactory make_model;
    std::shared_ptr<ModelSlot> model = std::make_shared<ModelSlot>();
    std::mutex locks_mutex;
    std::map<std::string, std::shared_ptr<DocumentWriteLock>, std::less<>> locks;
  };
  Result<bool> replace_where(std::string_view file_name, const docstore::Filter& old_chunks,
                             const std::vector<TextEmbeddingChunk>& chunks,
                             std::optional<std::uint64_t> generation) const;
  Result<void> delete_where(std::string_view file_name, const docstore::Filter& where, bool bump) const;
  // The name's chunk rows in ascending seq, holding only `fields`.
  Result<std::vector<docstore::Document>> chunk_rows(std::string_view file_name, std::vector<std::string> fields) const;

  std::shared_ptr<Shared> shared_;
};

// The last component of a path's bytes: none for an empty path, a root, or
// one ending in "..".
std::optional<std::string_view> last_path_component(std::string_view path);

// The path's last component as text (invalid UTF-8 replaced by U+FFFD);
// "should have a filename" when it has none (empty, a root, or "..").
Result<std::string> file_name_from_path(const std::filesystem::path& path);

}  // namespace olv::vector_db
