#pragma once

// The llama.cpp provider: lists a hub repository's GGUF files and picks the
// one a llama.cpp server should run within a memory budget. Blocking and
// stateless; callers run the listing on a worker thread.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "kavlo-core/src/providers/repo_files.h"

namespace olv::kavlo::providers {

// The listing request's limits: the whole call, and the body size beyond
// which the transfer is stopped.
struct ListingLimits {
  std::chrono::milliseconds timeout{15'000};
  std::size_t max_body = 10 * 1024 * 1024;
};

struct LlamaCppProvider {
  // The repository's safe GGUF files from one GET of
  // <hub>/api/models/<repo>/tree/main?recursive=true, the hub being
  // OLV_HUB_URL. Every failure (connection, limits, status, body) gives an
  // empty list, silently.
  static std::vector<RepoFile> list_repo_gguf_files(std::string_view repo);
  // The same against the given hub base address (no trailing "/").
  static std::vector<RepoFile> list_repo_gguf_files(std::string_view hub_url, std::string_view repo,
                                                    const ListingLimits& limits = {});

  // The best candidate within budget_gb (GB of 2^30 bytes): a split model
  // counts once, as its first part with the sum of its parts' sizes; the
  // first fitting candidate by quantisation preference, else the largest
  // fitting one (the last among equals); none when nothing fits.
  static std::optional<RepoFile> select_best_gguf(const std::vector<RepoFile>& files, double budget_gb);
};

// budget_gb x 2^30 truncated; negative or NaN gives 0, too large the maximum.
std::uint64_t budget_bytes(double budget_gb);

}  // namespace olv::kavlo::providers
