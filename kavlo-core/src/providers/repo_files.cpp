/*
 * Reads a hub's JSON file listing into GGUF file records and groups the numbered parts of split
 * models. Listing elements pass one by one through a type check and the path check, so a bad
 * element drops out without spoiling the rest. Part names are taken apart by a single splitter,
 * whose offsets the grouping reuses to build the prefix and suffix it matches other paths against.
 * No state is kept between calls.
 */
#include "kavlo-core/src/providers/repo_files.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

namespace olv::kavlo::providers {
namespace {

constexpr std::string_view kExtension = ".gguf";

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint32_t> read_u32(std::string_view text) {
  if (!all_digits(text)) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits alone can still overflow: 4294967296 does not fit 32 bits and gives none.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Where a part name splits: prefix = path[0, dash + 1), index digits,
// suffix = path[of, end).
struct ShardSplit {
  std::size_t dash;
  std::size_t of;
  ShardInfo info;
};

// Works from the right end, so dashes inside the model name do no harm. For
// a/m-00001-of-00003.gguf the dash is at 3 and "-of-" at 9, which gives index 1 and total 3.
std::optional<ShardSplit> split_shard(std::string_view path) {
  if (path.size() <= kExtension.size() || !path.ends_with(kExtension)) return std::nullopt;
  const std::string_view stem = path.substr(0, path.size() - kExtension.size());
  const std::size_t of = stem.rfind("-of-");
  if (of == std::string_view::npos) return std::nullopt;
  const auto total = read_u32(stem.substr(of + 4));
  if (!total) return std::nullopt;
  // With of at 0, of - 1 would wrap round and the search below would cover the whole stem.
  if (of == 0) return std::nullopt;
  const std::size_t dash = stem.rfind('-', of - 1);
  if (dash == std::string_view::npos) return std::nullopt;
  const auto index = read_u32(stem.substr(dash + 1, of - dash - 1));
  // This refuses a total of 0 as well, since no index of at least 1 can fit under it.
  if (!index || *index < 1 || *index > *total) return std::nullopt;
  return ShardSplit{dash, of, {*index, *total}};
}

}  // namespace

std::expected<void, std::string> validate_gguf_repo_path(std::string_view path) {
  if (path.empty()) return std::unexpected(std::string("GGUF path must not be empty"));
  // Segments are compared whole, so "a..b" passes while "a/../b" does not. The last segment is
  // checked before the loop ends.
  for (std::size_t start = 0;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view segment = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    if (segment == "." || segment == "..") {
      return std::unexpected(fmt::format("Security: path traversal not allowed in GGUF path: {}", path));
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (path.find('\\') != std::string_view::npos) {
    return std::unexpected(fmt::format("Security: backslash not allowed in GGUF path: {}", path));
  }
  if (path.starts_with('/')) {
    return std::unexpected(fmt::format("Security: absolute paths not allowed in GGUF path: {}", path));
  }
  if (!path.ends_with(kExtension)) return std::unexpected(fmt::format("GGUF path must end in .gguf, got: {}", path));
  return {};
}

std::optional<RepoFile> parse_repo_gguf_entry(json::Node element) {
  if (!element.is_object()) return std::nullopt;
  const auto path = element.get("path");
  if (!path || !path->is_string()) return std::nullopt;
  // Only success matters here; the refusal's message is dropped.
  if (!validate_gguf_repo_path(path->as_string())) return std::nullopt;
  const auto size = element.get("size");
  const bool counted = size && size->kind() == json::Kind::unsigned_integer;
  return RepoFile{std::string(path->as_string()), counted ? size->as_u64() : 0};
}

std::vector<RepoFile> parse_repo_gguf_entries(json::Node listing) {
  std::vector<RepoFile> out;
  if (!listing.is_array()) return out;
  const std::size_t n = listing.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (auto entry = parse_repo_gguf_entry(listing[i])) out.push_back(std::move(*entry));
  }
  return out;
}

std::optional<ShardInfo> parse_shard_info(std::string_view path) {
  auto split = split_shard(path);
  if (!split) return std::nullopt;
  return split->info;
}

std::optional<std::vector<RepoFile>> collect_shard_set(const std::vector<RepoFile>& files, std::string_view path) {
  const auto split = split_shard(path);
  if (!split) return std::nullopt;
  const std::string_view prefix = path.substr(0, split->dash + 1);
  // The suffix is compared as text, so the total's zero padding must agree: parts ending in
  // "-of-3.gguf" and "-of-00003.gguf" form separate groups.
  const std::string_view suffix = path.substr(split->of);
  struct Member {
    std::uint32_t index;
    const RepoFile* file;
  };
  std::vector<Member> members;
  for (const RepoFile& file : files) {
    const std::string_view p = file.path;
    // The strict length test leaves at least one character for the index and keeps the subtraction
    // below from wrapping.
    if (p.size() <= prefix.size() + suffix.size() || !p.starts_with(prefix) || !p.ends_with(suffix)) continue;
    // Only index digits between prefix and suffix: m-big-00001-of-00002.gguf
    // is not a part of the m- group.
    if (!all_digits(p.substr(prefix.size(), p.size() - prefix.size() - suffix.size()))) continue;
    // Reading the part again applies the index range, so part 00000 is left out.
    const auto info = parse_shard_info(p);
    if (!info || info->total != split->info.total) continue;
    members.push_back({info->index, &file});
  }
  if (members.empty()) return std::nullopt;
  // Gaps are not filled or reported: if only parts 1 and 3 of 3 are listed, those two come back.
  std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.index < b.index; });
  std::vector<RepoFile> out;
  out.reserve(members.size());
  for (const Member& m : members) out.push_back(*m.file);
  return out;
}

}  // namespace olv::kavlo::providers
