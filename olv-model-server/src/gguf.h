#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace olv::model_server {

// The training context of a GGUF model: the unsigned value of the first
// metadata key whose name ends in "context_length". Only the header is read
// (through a memory map). Absent when the file cannot be read, is too short
// or malformed, or has no such key.
std::optional<std::uint64_t> extract_n_ctx_train_from_gguf(const std::filesystem::path& path);

// The same from the file's bytes (at least its header).
std::optional<std::uint64_t> n_ctx_train_from_gguf_bytes(std::span<const std::uint8_t> bytes);

// What a model file must be before a server is started on it: a regular file
// that starts with the GGUF magic. A named pipe, a device, a folder, an empty
// or a text file fails with one line naming the file (cut to 200
// characters). The file is opened without blocking.
std::expected<void, std::string> check_gguf_file(const std::filesystem::path& path);

}  // namespace olv::model_server
