#include "kavlo-core/src/providers/llama_cpp.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>

#include "platform/http/client.h"
#include "platform/json/parse.h"
#include "kavlo-core/src/hub_address.h"

namespace olv::kavlo::providers {
namespace {

// Best first; each label tried upper case, then lower case. A substring
// match, so Q6_K_L already matches Q6_K.
constexpr std::array<std::string_view, 30> kQuantPreference = {
    "Q8_0",   "q8_0",   "Q6_K",   "q6_k",   "Q6_K_L", "q6_k_l", "Q5_K_M", "q5_k_m", "Q5_K_S", "q5_k_s",
    "Q4_K_M", "q4_k_m", "Q4_K_S", "q4_k_s", "Q4_0",   "q4_0",   "Q3_K_M", "q3_k_m", "Q3_K_S", "q3_k_s",
    "Q2_K",   "q2_k",   "IQ4_XS", "iq4_xs", "IQ3_M",  "iq3_m",  "IQ2_M",  "iq2_m",  "IQ1_M",  "iq1_m",
};

// A file the choice weighs: a single file, or a split model as its first part
// with the sum of its parts' sizes.
struct Candidate {
  const RepoFile* file;
  std::uint64_t size;
};

// A split model's group: the text up to and including the "-" before the
// index, and the "-of-TOTAL.gguf" end. With only digits allowed between the
// two, the parts collect_shard_set gathers for a path are exactly the parts
// with that path's key, so the groups form in one pass.
struct GroupKey {
  std::string_view prefix;
  std::string_view suffix;
  friend bool operator==(const GroupKey&, const GroupKey&) = default;
};

struct GroupKeyHash {
  std::size_t operator()(const GroupKey& key) const noexcept {
    const std::hash<std::string_view> hash;
    return hash(key.prefix) * 31 + hash(key.suffix);
  }
};

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// One candidate per single file and per split model, the latter in the place
// of its first listed part and named by its lowest-numbered part (the first
// listed among equal numbers). Views into `files`, which must outlive them.
std::vector<Candidate> candidates_of(const std::vector<RepoFile>& files) {
  struct Group {
    std::size_t slot;  // its candidate in the output
    std::uint32_t first_index;
  };
  std::vector<Candidate> out;
  out.reserve(files.size());
  std::unordered_map<GroupKey, Group, GroupKeyHash> groups;
  groups.reserve(files.size() / 2);
  for (const RepoFile& file : files) {
    const std::string_view path = file.path;
    const auto info = parse_shard_info(path);
    if (!info) {
      out.push_back({&file, file.size});
      continue;
    }
    const std::size_t of = path.rfind("-of-");
    const std::size_t dash = path.rfind('-', of - 1);
    const auto [group, added] =
        groups.try_emplace(GroupKey{path.substr(0, dash + 1), path.substr(of)}, Group{out.size(), info->index});
    if (added) {
      out.push_back({&file, file.size});
      continue;
    }
    Candidate& candidate = out[group->second.slot];
    candidate.size = saturating_add(candidate.size, file.size);
    if (info->index < group->second.first_index) {
      group->second.first_index = info->index;
      candidate.file = &file;
    }
  }
  return out;
}

}  // namespace

std::uint64_t budget_bytes(double budget_gb) {
  if (std::isnan(budget_gb) || budget_gb <= 0) return 0;
  const double bytes = budget_gb * 1024.0 * 1024.0 * 1024.0;
  // 2^64 as a double; anything at or above it saturates.
  if (bytes >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(bytes);
}

std::vector<RepoFile> LlamaCppProvider::list_repo_gguf_files(std::string_view repo) {
  return list_repo_gguf_files(kavlo::hub_base_url(), repo);
}

std::vector<RepoFile> LlamaCppProvider::list_repo_gguf_files(std::string_view hub_url, std::string_view repo,
                                                             const ListingLimits& limits) {
  std::string address(hub_url);
  address += "/api/models/";
  address += repo;
  address += "/tree/main?recursive=true";

  std::string body;
  bool fits = true;
  http::StreamHandlers handlers;
  handlers.on_head = [&](const http::ResponseHead& head) {
    if (!head.ok()) return false;
    if (auto length = head.headers.get("Content-Length")) {
      std::uint64_t declared = 0;
      const auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), declared);
      if (ec == std::errc() && declared > limits.max_body) {
        fits = false;
        return false;
      }
      if (ec == std::errc() && declared <= limits.max_body) body.reserve(declared);
    }
    return true;
  };
  handlers.on_chunk = [&](std::string_view chunk) {
    if (chunk.size() > limits.max_body - body.size()) {
      fits = false;
      return false;
    }
    body.append(chunk);
    return true;
  };
  const http::Client client;
  auto head = client.stream(http::Request::get(std::move(address)).with_timeout(limits.timeout), handlers);
  if (!head || !head->ok() || !fits) return {};
  // Entry by entry, keeping only the path and size: a listing of tens of
  // thousands of files is never held as a tree, and the rest of each entry
  // (object ids, large file records) is checked but never built.
  static constexpr std::array<std::string_view, 2> kEntryKeys = {"path", "size"};
  std::vector<RepoFile> files;
  const auto read = json::for_each_element(body, kEntryKeys, [&](json::Node element) {
    if (auto entry = parse_repo_gguf_entry(element)) files.push_back(std::move(*entry));
  });
  if (!read) return {};
  return files;
}

std::optional<RepoFile> LlamaCppProvider::select_best_gguf(const std::vector<RepoFile>& files, double budget_gb) {
  const std::uint64_t budget = budget_bytes(budget_gb);
  std::vector<Candidate> fitting = candidates_of(files);
  std::erase_if(fitting, [budget](const Candidate& c) { return c.size == 0 || c.size > budget; });
  const auto chosen = [](const Candidate& c) { return RepoFile{c.file->path, c.size}; };
  for (std::string_view pattern : kQuantPreference) {
    for (const Candidate& c : fitting) {
      if (c.file->path.find(pattern) != std::string::npos) return chosen(c);
    }
  }
  const Candidate* largest = nullptr;
  for (const Candidate& c : fitting) {
    // >= keeps the last of equal sizes, as a stable ascending sort would.
    if (!largest || c.size >= largest->size) largest = &c;
  }
  if (!largest) return std::nullopt;
  return chosen(*largest);
}

}  // namespace olv::kavlo::providers
