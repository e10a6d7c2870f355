/*
 * Turns one text into one vector. Both public calls differ just in the prefix they add, then meet
 * in embed_one, which holds the lock around the batch call.
 */
#include "src/vector_db/text_embedding_model.h"

namespace olv::vector_db {

std::expected<std::vector<float>, std::string> TextEmbeddingModel::embed_for_storage(std::string_view text) {
  return embed_one(std::string(kStoragePrefix) + std::string(text));
}

std::expected<std::vector<float>, std::string> TextEmbeddingModel::embed_for_retrieval(std::string_view query) {
  return embed_one(std::string(kRetrievalPrefix) + std::string(query));
}

std::expected<std::vector<float>, std::string> TextEmbeddingModel::embed_one(std::string input) {
  std::lock_guard lock(mutex_);
  auto vectors = embed({std::move(input)});
  if (!vectors) return std::unexpected(std::move(vectors.error()));
  // A successful but empty batch becomes an error here, because front() needs an element.
  if (vectors->empty()) return std::unexpected(std::string("the embedding runtime returned no vector"));
  return std::move(vectors->front());
}

}  // namespace olv::vector_db
