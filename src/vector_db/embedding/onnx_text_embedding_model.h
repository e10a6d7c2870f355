#pragma once

// The embedding runtime on ONNX Runtime: the model-hub cache's snapshot that
// "refs"/"main" names, its tokenizer, the quantised model fed by the input
// names it declares, mean pooling over the attention mask and L2
// normalisation.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "src/vector_db/text_embedding_model.h"

namespace olv::vector_db {

inline constexpr std::size_t kMaxEmbeddingTokens = 512;

// Reads local files only; fails with a message naming what is missing.
std::expected<std::shared_ptr<TextEmbeddingModel>, std::string> create_onnx_text_embedding_model(
    const std::filesystem::path& model_dir);

// The factory the store uses by default.
EmbeddingModelFactory onnx_text_embedding_model_factory();

}  // namespace olv::vector_db
