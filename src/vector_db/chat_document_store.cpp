/*
 * Adapts the vector store to the interface that chat uses: each call goes to the store, its error
 * text passes through unchanged, and rows are converted to the interface's types. The factory
 * hides the adapter class, so callers hold only the interface.
 */
#include "src/vector_db/chat_document_store.h"

namespace olv::vector_db {

namespace {

class StoreDocuments final : public ChatDocumentStore {
 public:
  explicit StoreDocuments(const VectorDB& store) : store_(store) {}

  std::expected<std::uint32_t, std::string> count_chunks(std::string_view document) override {
    return store_.count_document_chunks(document);
  }

  std::expected<DocumentChunkList, std::string> get_document_chunks(std::string_view document) override {
    auto rows = store_.get_document_texts(document);
    if (!rows) return std::unexpected(std::move(rows.error()));
    // The rows are moved into a shared const list, so callers can hold on to it without a copy and
    // without changing it.
    return std::make_shared<const std::vector<DocumentChunkRow>>(std::move(*rows));
  }

  std::expected<std::vector<RetrievedChunk>, std::string> retrieve(
      std::string_view query, const std::vector<std::string>& allowed_documents) override {
    auto hits = store_.retrieve_documents(query, allowed_documents);
    if (!hits) return std::unexpected(std::move(hits.error()));
    std::vector<RetrievedChunk> out;
    out.reserve(hits->size());
    // hits is a local result, so its strings can be moved out; the order and number of hits stay
    // the same.
    for (TextEmbeddingChunk& h : *hits) out.push_back({std::move(h.file_name), std::move(h.content), h.similarity, h.seq});
    return out;
  }

 private:
  VectorDB store_;  // copies share the store's state
};

}  // namespace

std::unique_ptr<ChatDocumentStore> vector_store_documents(const VectorDB& store) {
  return std::make_unique<StoreDocuments>(store);
}

}  // namespace olv::vector_db
