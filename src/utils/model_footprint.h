#pragma once

// The on-disk size of a GGUF model: a split model ("<prefix>-<i>-of-<n>.gguf")
// counts every shard of its prefix in its folder. Only file lengths are read.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <system_error>

namespace olv::utils {

std::expected<std::uint64_t, std::error_code> gguf_total_footprint_bytes(const std::filesystem::path& path);

}  // namespace olv::utils
