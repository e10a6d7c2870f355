#include "src/vector_db/chat_document_store.h"

namespace olv::vector_db {

namespace {

class EmptyVectorStore final : public ChatDocumentStore {
 public:
  std::expected<std::uint32_t, std::string> count_chunks(std::string_view) override { return 0u; }
  std::expected<std::vector<DocumentChunkRow>, std::string> get_document_chunks(std::string_view) override {
    return std::vector<DocumentChunkRow>{};
  }
  std::expected<std::vector<RetrievedChunk>, std::string> retrieve(std::string_view,
                                                                   const std::vector<std::string>&) override {
    return std::vector<RetrievedChunk>{};
  }
};

}  // namespace

std::unique_ptr<ChatDocumentStore> vector_store_documents(const VectorDB&) {
  return std::make_unique<EmptyVectorStore>();
}

}  // namespace olv::vector_db
