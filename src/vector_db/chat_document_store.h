#pragma once

// What chat and the document tools need of the document store: chunk counts,
// the chunks of one document, and retrieval scored against a query.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "src/vector_db/vector_db.h"

namespace olv::vector_db {

// One stored chunk as retrieval gives it.
struct RetrievedChunk {
  std::string file_name;
  std::string content;
  float similarity = 0;   // cosine similarity to the query
  std::uint32_t seq = 0;  // index within its document

  friend bool operator==(const RetrievedChunk&, const RetrievedChunk&) = default;
};

// One stored chunk of a document read in full: text and seq. Chat never sends
// embeddings, so the store does not read them for it.
using DocumentChunkRow = DocumentChunkText;
// A document's chunks as the store hands them out: shared and never changed
// afterwards, so a store holding them in memory lends its own list.
using DocumentChunkList = std::shared_ptr<const std::vector<DocumentChunkRow>>;

class ChatDocumentStore {
 public:
  virtual ~ChatDocumentStore() = default;
  // How many chunks are stored for the document (0 for an unknown name).
  virtual std::expected<std::uint32_t, std::string> count_chunks(std::string_view document) = 0;
  // Every stored chunk of the document in ascending seq (never a null list);
  // none for an unknown name. Fails with the store's error text.
  virtual std::expected<DocumentChunkList, std::string> get_document_chunks(std::string_view document) = 0;
  // Every stored chunk of the allowed documents with its similarity to the
  // query, in the store's order. Fails with the store's error text.
  virtual std::expected<std::vector<RetrievedChunk>, std::string> retrieve(
      std::string_view query, const std::vector<std::string>& allowed_documents) = 0;
};

// The document side of the vector store in the slot (which must outlive it).
std::unique_ptr<ChatDocumentStore> vector_store_documents(const VectorDB& store);

}  // namespace olv::vector_db
