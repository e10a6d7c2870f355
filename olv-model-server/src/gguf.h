#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace olv::model_server {

// The training context of a GGUF model: the unsigned value of the first
// metadata key whose name ends in "context_length". Only the header is read
// (through a memory map). Absent when the file cannot be read, is too short
// or malformed, or has no such key.
std::optional<std::uint64_t> extract_n_ctx_train_from_gguf(const std::filesystem::path& path);

}  // namespace olv::model_server
