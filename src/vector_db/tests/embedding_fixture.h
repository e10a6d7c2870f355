#pragma once

// The embedding model's five files in a model folder, laid out as the store
// reads them: the tiny ONNX model and a BERT tokenizer.json from the test
// fixtures, with small JSON files for the other three.

#include <expected>
#include <filesystem>
#include <fstream>
#include <string>

#include "src/vector_db/model_files.h"
#include "tools/testing/fixtures.h"

namespace olv::vector_db::test {

// Writes the five files into `folder` (hub repository paths below it).
inline std::expected<void, std::string> write_embedding_files(const std::filesystem::path& folder) {
  if (auto m = olv::test::make_tiny_onnx(folder / kEmbeddingModelFiles[0]); !m) return std::unexpected(m.error());
  if (auto t = olv::test::make_bert_tokenizer_json(folder / "tokenizer.json"); !t) return std::unexpected(t.error());
  std::ofstream(folder / "config.json") << R"({"hidden_size":768})";
  std::ofstream(folder / "special_tokens_map.json") << R"({"cls_token":"[CLS]","sep_token":"[SEP]"})";
  std::ofstream(folder / "tokenizer_config.json") << R"({"do_lower_case":true})";
  return {};
}

// The files in place under a model folder, with "refs"/"main".
inline std::expected<void, std::string> install_embedding_model(const std::filesystem::path& model_dir) {
  if (auto w = write_embedding_files(embedding_model_snapshot_dir(model_dir)); !w) return w;
  return write_embedding_model_ref(model_dir);
}

}  // namespace olv::vector_db::test
