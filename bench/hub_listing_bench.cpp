// Listing a large hub repository: a 10 MiB file tree of about 60,000 entries
// from a loopback server, read by the GGUF listing beside curl piped into
// python3's json.load in the same run; then the file choice over the entries.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "kavlo-core/src/providers/llama_cpp.h"
#include "platform/http/testing/server.h"

namespace {

using Clock = std::chrono::steady_clock;
using olv::kavlo::providers::LlamaCppProvider;

template <class F>
double time_ms(F&& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

template <class F>
double best_of_ms(int rounds, F&& f) {
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) best = std::min(best, time_ms(f));
  return best;
}

// Entries shaped like the hub's: a file record with its object id and large
// file record, split models and quantisation folders among them.
std::string make_listing(std::size_t max_bytes, std::size_t* entries) {
  static const char* kQuants[] = {"Q8_0", "Q6_K", "Q5_K_M", "Q4_K_M", "Q4_0", "Q3_K_S", "Q2_K", "IQ4_XS", "F16"};
  std::string out = "[";
  std::size_t n = 0;
  for (;; ++n) {
    // Every fifth entry a single file, the others parts of four-part models.
    const char* quant = kQuants[(n / 5) % 9];
    const bool single = n % 5 == 4;
    const std::uint64_t size = (single ? 2'000'000'000ull : 1'000'000'000ull) + n * 7919;
    const std::string name = single ? fmt::format("m{}-{}.gguf", n / 5, quant)
                                    : fmt::format("m{}-{}-{:05}-of-00004.gguf", n / 5, quant, n % 5 + 1);
    std::string entry = fmt::format(R"({}{{"type":"file","oid":"{:040x}","size":{},"path":"{}/{}",)"
                                    R"("lfs":{{"size":{},"pointerSize":135}}}})",
                                    n ? "," : "", n * 2654435761ull, size, quant, name, size);
    if (out.size() + entry.size() + 1 > max_bytes) break;
    out += entry;
  }
  out += "]";
  *entries = n;
  return out;
}

// curl piped into python3's json.load; false when the pipeline fails.
bool run_peer(const std::string& url) {
  const std::string command = "curl -sf '" + url + "' | /usr/bin/python3 -c 'import json, sys; json.load(sys.stdin)'";
  return std::system(command.c_str()) == 0;
}

}  // namespace

int main() {
  std::size_t entries = 0;
  const std::string listing = make_listing(10 * 1024 * 1024, &entries);
  olv::http::testing::TestServer server;
  // Sent straight from the one copy, so the server's own work stays small
  // beside both readers'.
  server.on("GET", "/api/models/org/big-GGUF/tree/main", [&](const olv::http::testing::ServerRequest&) {
    olv::http::testing::Reply reply;
    reply.headers.add("Content-Type", "application/json");
    reply.content_length = listing.size();
    reply.stream = [&](olv::http::testing::StreamWriter& out) { out.write(listing); };
    return reply;
  });

  // Both sides fetch from the same server, and their rounds alternate so
  // that a change in the machine's load falls on both.
  const int rounds = 10;
  const std::string peer_url = server.url("/api/models/org/big-GGUF/tree/main?recursive=true");
  std::vector<olv::kavlo::providers::RepoFile> files;
  double ours_ms = 1e300;
  double peer = 1e300;
  std::vector<double> round_ratios;
  bool peer_ran = true;
  for (int i = 0; i < rounds && peer_ran; ++i) {
    const double ours_round =
        time_ms([&] { files = LlamaCppProvider::list_repo_gguf_files(server.base_url(), "org/big-GGUF"); });
    const double peer_round = time_ms([&] { peer_ran = run_peer(peer_url); });
    ours_ms = std::min(ours_ms, ours_round);
    peer = std::min(peer, peer_round);
    round_ratios.push_back(ours_round / peer_round);
  }
  if (files.size() != entries) std::printf("  the listing gave %zu of %zu entries\n", files.size(), entries);
  std::sort(round_ratios.begin(), round_ratios.end());

  std::optional<olv::kavlo::providers::RepoFile> chosen;
  const double select_ms = best_of_ms(rounds, [&] { chosen = LlamaCppProvider::select_best_gguf(files, 3.0); });

  std::printf("hub listing, %zu bytes, %zu entries (%zu kept), best of %d alternating runs\n", listing.size(),
              entries, files.size(), rounds);
  std::printf("  list_repo_gguf_files: %.2f ms\n", ours_ms);
  if (peer_ran) {
    std::printf("  curl | python3 json.load: %.2f ms; ratio ours/peer = %.2f (target <= 1); per run %.2f-%.2f, median %.2f\n",
                peer, ours_ms / peer, round_ratios.front(), round_ratios.back(), round_ratios[round_ratios.size() / 2]);
  } else {
    std::printf("  curl | python3 json.load: the pipeline failed\n");
  }
  std::printf("  select_best_gguf over the entries: %.0f us (chose %s)\n", select_ms * 1000,
              chosen ? chosen->path.c_str() : "nothing");
  return 0;
}
