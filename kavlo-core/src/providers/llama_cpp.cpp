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
#include "src/utils/hub_address.h"

namespace olv::kavlo::providers {
namespace {

// Best first; each label tried upper case, then lower case. A substring
// match, so Q6_K_L already matches Q6_K.
constexpr std::array<std::string_view, 30> kQuantPreference = {
    "Q8_0",   "q8_0",   "Q6_K",   "q6_k",   "Q6_K_L", "q6_k_l", "Q5_K_M", "q5_k_m", "Q5_K_S", "q5_k_s",
    "Q4_K_M", "q4_k_m", "Q4_K_S", "q4_k_s", "Q4_0",   "q4_0",   "Q3_K_M", "q3_k_m", "Q3_K_S", "q3_k_s",
    "Q2_K",   "q2_k",   "IQ4_XS", "iq4_xs", "IQ3_M",  "iq3_m",  "IQ2_M",  "iq2_m",  "IQ1_M",  "iq1_m",
};

// One candidate per split model, in the place of the first listed part of
// its group. A part's group is its shard group key (the text up to and
// including the "-" before the index, "|", the "-of-TOTAL.gguf" end): with
// only digits allowed between the two, the parts collect_shard_set gathers
// for a path are exactly the parts with that path's key, so the groups are
// formed in one pass instead of one scan of the list per group.
std::vector<RepoFile> candidates_of(const std::vector<RepoFile>& files) {
  struct Part {
    std::uint32_t index;
    std::size_t at;
  };
  std::vector<std::string> keys(files.size());
  std::unordered_map<std::string, std::vector<Part>> groups;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string_view path = files[i].path;
    const auto info = parse_shard_info(path);
    if (!info) continue;
    const std::size_t of = path.rfind("-of-");
    const std::size_t dash = path.rfind('-', of - 1);
    keys[i].reserve(path.size() - (of - dash) + 2);
    keys[i].append(path.substr(0, dash + 1)).append("|").append(path.substr(of));
    groups[keys[i]].push_back({info->index, i});
  }
  std::vector<RepoFile> out;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (keys[i].empty()) {
      out.push_back(files[i]);
      continue;
    }
    auto group = groups.find(keys[i]);
    if (group == groups.end()) continue;  // met already
    std::vector<Part>& parts = group->second;
    std::stable_sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) { return a.index < b.index; });
    std::uint64_t total = 0;
    for (const Part& part : parts) {
      const std::uint64_t size = files[part.at].size;
      total = size > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                        : total + size;
    }
    out.push_back({files[parts.front().at].path, total});
    groups.erase(group);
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
  return list_repo_gguf_files(utils::hub_base_url(), repo);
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
  const std::vector<RepoFile> candidates = candidates_of(files);
  const auto fits = [budget](const RepoFile& c) { return c.size > 0 && c.size <= budget; };
  for (std::string_view pattern : kQuantPreference) {
    for (const RepoFile& c : candidates) {
      if (fits(c) && c.path.find(pattern) != std::string::npos) return c;
    }
  }
  std::optional<RepoFile> largest;
  for (const RepoFile& c : candidates) {
    // >= keeps the last of equal sizes, as a stable ascending sort would.
    if (fits(c) && (!largest || c.size >= largest->size)) largest = c;
  }
  return largest;
}

}  // namespace olv::kavlo::providers
