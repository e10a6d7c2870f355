#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace olv::test {

// Write the tiny test models with the generators in tools/fixtures (run with
// Debian's /usr/bin/python3). `extra_args` go to the generator as they are.
std::expected<std::filesystem::path, std::string> make_tiny_gguf(
    const std::filesystem::path& output, const std::vector<std::string>& extra_args = {});
// A BERT tokenizer.json with the vocabulary of the llama.cpp source's
// models/ggml-vocab-bert-bge.gguf (or the GGUF given with --vocab).
std::expected<std::filesystem::path, std::string> make_bert_tokenizer_json(
    const std::filesystem::path& output, const std::vector<std::string>& extra_args = {});
std::expected<std::filesystem::path, std::string> make_tiny_onnx(
    const std::filesystem::path& output, const std::vector<std::string>& extra_args = {});

}  // namespace olv::test
