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
double best_of_ms(int rounds, F&& f) {
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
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

// Wall time of curl piped into python3's json.load, best of rounds; negative
// when the pipeline cannot run.
double peer_ms(const std::string& url, int rounds) {
  const std::string command = "curl -s '" + url +
                              "' | /usr/bin/python3 -c 'import json, sys; json.load(sys.stdin)'";
  return best_of_ms(rounds, [&] {
    if (std::system(command.c_str()) != 0) std::printf("  peer pipeline failed\n");
  });
}

}  // namespace

int main() {
  std::size_t entries = 0;
  const std::string listing = make_listing(10 * 1024 * 1024, &entries);
  olv::http::testing::TestServer server;
  server.on("GET", "/api/models/org/big-GGUF/tree/main", [&](const olv::http::testing::ServerRequest&) {
    return olv::http::testing::Reply::text(listing, 200, "application/json");
  });

  const int rounds = 10;
  std::vector<olv::kavlo::providers::RepoFile> files;
  const double ours_ms =
      best_of_ms(rounds, [&] { files = LlamaCppProvider::list_repo_gguf_files(server.base_url(), "org/big-GGUF"); });
  const double peer = peer_ms(server.url("/api/models/org/big-GGUF/tree/main?recursive=true"), rounds);

  std::optional<olv::kavlo::providers::RepoFile> chosen;
  const double select_ms = best_of_ms(rounds, [&] { chosen = LlamaCppProvider::select_best_gguf(files, 3.0); });

  std::printf("hub listing, %zu bytes, %zu entries (%zu kept), best of %d runs\n", listing.size(), entries,
              files.size(), rounds);
  std::printf("  list_repo_gguf_files: %.2f ms\n", ours_ms);
  if (peer > 0) {
    std::printf("  curl | python3 json.load: %.2f ms; ratio ours/peer = %.2f (target <= 1)\n", peer, ours_ms / peer);
  }
  std::printf("  select_best_gguf over the entries: %.0f us (chose %s)\n", select_ms * 1000,
              chosen ? chosen->path.c_str() : "nothing");
  return 0;
}
