#pragma once

// The text embedding model as the store uses it: one text in, one vector out,
// with the task prefix that tells stored passages from queries. Calls run one
// at a time in the whole process (the runtime is not shared between calls).

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace olv::vector_db {

inline constexpr std::string_view kStoragePrefix = "search_document: ";
inline constexpr std::string_view kRetrievalPrefix = "search_query: ";
inline constexpr std::size_t kEmbeddingDimension = 768;

class TextEmbeddingModel {
 public:
  virtual ~TextEmbeddingModel() = default;

  std::expected<std::vector<float>, std::string> embed_for_storage(std::string_view text);
  std::expected<std::vector<float>, std::string> embed_for_retrieval(std::string_view query);

 protected:
  // One vector per input, in order. Called under the model's lock.
  virtual std::expected<std::vector<std::vector<float>>, std::string> embed(const std::vector<std::string>& inputs) = 0;

 private:
  std::expected<std::vector<float>, std::string> embed_one(std::string input);
  std::mutex mutex_;
};

// Creates the model from the files under the model folder; reads local files
// only.
using EmbeddingModelFactory =
    std::function<std::expected<std::shared_ptr<TextEmbeddingModel>, std::string>(const std::filesystem::path& model_dir)>;

}  // namespace olv::vector_db
