/*
 * Adds up the sizes of a split GGUF model, given the path of one of its shards. A name without the
 * shard pattern yields the file's own size; otherwise the folder is scanned, without descending,
 * for names with the same prefix and a shard ending. The declared shard count is not compared with
 * what is found, so an absent shard lowers the sum without an error.
 */
#include "src/utils/model_footprint.h"

#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/detail/utf8.h"

namespace olv::utils {
namespace {

namespace fs = std::filesystem;

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The stem of a "*.gguf" name (case-sensitive), if the name is one.
std::optional<std::string_view> gguf_stem(std::string_view name) {
  if (name.size() <= 4 || !name.ends_with(".gguf") || !json::detail::is_valid_utf8(name)) return std::nullopt;
  return name.substr(0, name.size() - 5);
}

// "<prefix>-<index>-of-<count>": the prefix when index and count are digits.
std::optional<std::string_view> shard_prefix(std::string_view stem) {
  // Searching from the end lets the prefix contain the marker itself: "best-of-3-00001-of-00002"
  // gives "best-of-3".
  auto of = stem.rfind("-of-");
  if (of == std::string_view::npos) return std::nullopt;
  std::string_view count = stem.substr(of + 4);
  std::string_view head = stem.substr(0, of);
  auto dash = head.rfind('-');
  if (dash == std::string_view::npos) return std::nullopt;
  if (!all_digits(head.substr(dash + 1)) || !all_digits(count)) return std::nullopt;
  return head.substr(0, dash);
}

bool is_shard_of(std::string_view stem, std::string_view prefix) {
  // The dash must follow the prefix directly, so "llama-7bx-00001-of-00002" is no shard of
  // "llama-7b".
  if (stem.size() <= prefix.size() || !stem.starts_with(prefix) || stem[prefix.size()] != '-') return false;
  std::string_view rest = stem.substr(prefix.size() + 1);
  auto of = rest.rfind("-of-");
  if (of == std::string_view::npos) return false;
  std::string_view before = rest.substr(0, of);
  std::size_t digits = 0;
  while (digits < before.size() && before[before.size() - 1 - digits] >= '0' &&
         before[before.size() - 1 - digits] <= '9') {
    ++digits;
  }
  return digits > 0 && all_digits(rest.substr(of + 4));
}

}  // namespace

std::expected<std::uint64_t, std::error_code> gguf_total_footprint_bytes(const fs::path& path) {
  std::error_code ec;
  // The size is taken before the name is looked at, so a path that does not exist is an error even
  // when other shards are present.
  const std::uint64_t size = fs::file_size(path, ec);
  if (ec) return std::unexpected(ec);

  const std::string name = path.filename().string();
  auto stem = gguf_stem(name);
  if (!stem) return size;
  auto prefix = shard_prefix(*stem);
  if (!prefix) return size;

  fs::path folder = path.parent_path();
  // A bare file name has an empty parent path, which stands for the working directory.
  if (folder.empty()) folder = ".";
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(ec);
  std::uint64_t sum = 0;
  bool matched = false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(ec);
    const fs::directory_entry& entry = *it;
    if (!entry.is_regular_file(ec) || ec) {
      // An entry that is no regular file or cannot be examined is skipped and does not fail the
      // whole count.
      ec.clear();
      continue;
    }
    const std::string entry_name = entry.path().filename().string();
    auto entry_stem = gguf_stem(entry_name);
    if (!entry_stem || !is_shard_of(*entry_stem, *prefix)) continue;
    const std::uint64_t length = fs::file_size(entry.path(), ec);
    if (ec) return std::unexpected(ec);
    // The sum stops at the maximum; the test subtracts because sum + length could already have
    // wrapped.
    sum = length > std::numeric_limits<std::uint64_t>::max() - sum ? std::numeric_limits<std::uint64_t>::max()
                                                                   : sum + length;
    matched = true;
  }
  // A failed increment makes the iterator equal to the end, so the loop stops and the error is
  // reported here.
  if (ec) return std::unexpected(ec);
  // A flag decides, not a sum of zero, since matching shards may be empty files.
  return matched ? sum : size;
}

}  // namespace olv::utils
