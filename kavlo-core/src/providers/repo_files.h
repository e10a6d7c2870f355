#pragma once

// The GGUF files of a model hub repository: which listed paths are safe to
// use, and which files are the numbered parts of one split model.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/node.h"

namespace olv::kavlo::providers {

// One file of a repository listing; size 0 when the listing gives none.
struct RepoFile {
  std::string path;  // relative to the repository root, "/" between folders
  std::uint64_t size = 0;
  friend bool operator==(const RepoFile&, const RepoFile&) = default;
};

// Part `index` of `total`, read from name-INDEX-of-TOTAL.gguf.
struct ShardInfo {
  std::uint32_t index = 0;
  std::uint32_t total = 0;
  friend bool operator==(const ShardInfo&, const ShardInfo&) = default;
};

// The safe GGUF entries of a listing array, in its order: an element counts
// when it is an object with a string "path" that passes
// validate_gguf_repo_path; its size is "size" when written as a non-negative
// integer, 0 otherwise. Anything else in the array is skipped.
std::vector<RepoFile> parse_repo_gguf_entries(json::Node listing);
// The entry one element of a listing array gives, by the rules above.
std::optional<RepoFile> parse_repo_gguf_entry(json::Node element);

// Refuses empty paths, "." or ".." segments, backslashes, absolute paths and
// paths not ending in ".gguf", in that order.
std::expected<void, std::string> validate_gguf_repo_path(std::string_view path);

// (index, total) of a part file, with 1 <= index <= total; none otherwise.
std::optional<ShardInfo> parse_shard_info(std::string_view path);

// The parts, from `files`, of the split model `path` belongs to, sorted by
// index (listing order among equal indices). A part belongs when its path is
// exactly the group's prefix, index digits and "-of-TOTAL.gguf" suffix. None
// when `path` is not a part or no part is listed.
std::optional<std::vector<RepoFile>> collect_shard_set(const std::vector<RepoFile>& files, std::string_view path);

}  // namespace olv::kavlo::providers
