// Downloads one large file from a loopback server with the download engine and
// with `curl -o`, in the same run and from the same server, and prints MB/s of
// both and their ratio. Also prints the engine's peak resident memory growth
// for two file sizes: it should not grow with the file.
//
//   http_download_bench [size in MiB, default 1024] [rounds, default 3]

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/http/testing/server.h"
#include "src/http_download/transfer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using olv::http::testing::Reply;
using olv::http::testing::ServerRequest;
using olv::http::testing::StreamWriter;
using olv::http::testing::TestServer;

constexpr std::size_t kMiB = 1024 * 1024;

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "http_download_bench: %s\n", message.c_str());
  std::exit(1);
}

// Resident set size in KiB, from /proc.
long rss_kib() {
  // The value follows the six characters of "VmRSS:"; atol skips the padding before the number and
  // stops at the unit after it. Without such a line the result is 0.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// The file: `size` bytes produced in 1 MiB pieces, never held whole.
void serve_file(TestServer& server, std::uint64_t size) {
  // Both lambdas below hold this shared_ptr by value, so the piece outlives this function and each
  // request shares the one buffer.
  auto piece = std::make_shared<std::string>(kMiB, '\0');
  // The factor is odd, so every run of 256 bytes holds each byte value once: it starts 7, 138, 13.
  for (std::size_t i = 0; i < piece->size(); ++i) (*piece)[i] = static_cast<char>(i * 131 + 7);
  server.on("GET", "/big.bin", [size, piece](const ServerRequest&) {
    Reply reply;
    reply.content_length = size;
    reply.stream = [size, piece](StreamWriter& out) {
      for (std::uint64_t sent = 0; sent < size;) {
        // The last piece is cut to what remains: 2.5 MiB would go out as 1 MiB, 1 MiB and 512 KiB.
        // The minimum is taken in 64 bits before narrowing.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece->size(), size - sent));
        // A failed write ends the reply at once instead of looping over the rest.
        if (!out.write(std::string_view(*piece).substr(0, n))) return;
        sent += n;
      }
    };
    return reply;
  });
}

struct Run {
  double seconds = 0;
  // Measured from a reading taken just before the download, by sampling, so a spike between two
  // samples can be missed.
  long peak_rss_growth_kib = 0;
};

Run engine_download(const std::string& url, const fs::path& out) {
  olv::http_download::TransferOptions options;
  const long before = rss_kib();
  // Starting at the first reading keeps the growth from going negative: from 9000 KiB, samples of
  // 8800 and 9500 give 500.
  std::atomic<long> peak{before};
  std::atomic<bool> done{false};
  // Only this thread writes `peak`, so a separate load and store lose no update.
  std::thread sampler([&] {
    while (!done) {
      peak = std::max(peak.load(), rss_kib());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const auto start = Clock::now();
  auto progress = olv::http_download::download_urls({{*olv::url::parse(url), out}}, options);
  if (!progress) die("download failed to start: " + progress.error());
  // Stays -1 when the channel closes without a value, which then fails the check for 100 below.
  int last = -1;
  while (auto v = progress->values.recv()) last = *v;
  // Read before the sampler is joined, so its sleep of about 5 ms is not counted as download time.
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // Must come before the join, or the sampler would loop forever and the join never return.
  done = true;
  sampler.join();
  if (last != 100) die("download did not complete (last value " + std::to_string(last) + ")");
  return {seconds, peak.load() - before};
}

double curl_download(const std::string& url, const fs::path& out) {
  const std::string command = "curl -s -f -o '" + out.string() + "' '" + url + "'";
  const auto start = Clock::now();
  // The time includes starting the shell and curl. With -f an HTTP error status also gives a
  // non-zero exit.
  if (std::system(command.c_str()) != 0) die("curl failed: " + command);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void check_size(const fs::path& path, std::uint64_t size) {
  std::error_code ec;
  // On failure file_size sets `ec` and returns the largest value, so a missing file ends the run
  // here too.
  if (fs::file_size(path, ec) != size || ec) die("wrong size for " + path.string());
  fs::remove(path, ec);
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::uint64_t size = mib * kMiB;
  // The process id keeps the files of two simultaneous runs apart.
  const fs::path dir = fs::temp_directory_path() / ("olv-download-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);

  TestServer server;
  serve_file(server, size);
  const std::string url = server.url("/big.bin");
  // Decimal megabytes: 1024 MiB count as about 1073.7 MB.
  const double megabytes = static_cast<double>(size) / 1e6;

  std::printf("file: %llu MiB from %s, %d rounds (best of each)\n", static_cast<unsigned long long>(mib), url.c_str(),
              rounds);
  // The order alternates so page-cache write-back from one download does not
  // always fall on the same side.
  double best_engine = 1e9, best_curl = 1e9, total_engine = 0, total_curl = 0;
  for (int round = 0; round < rounds; ++round) {
    double c = 0;
    Run e;
    if (round % 2 == 0) {
      c = curl_download(url, dir / "curl.bin");
      e = engine_download(url, dir / "engine.bin");
    } else {
      e = engine_download(url, dir / "engine.bin");
      c = curl_download(url, dir / "curl.bin");
    }
    check_size(dir / "curl.bin", size);
    check_size(dir / "engine.bin", size);
    std::printf("  round %d: engine %.0f MB/s, curl -o %.0f MB/s\n", round + 1, megabytes / e.seconds, megabytes / c);
    best_engine = std::min(best_engine, e.seconds);
    best_curl = std::min(best_curl, c);
    total_engine += e.seconds;
    total_curl += c;
  }
  // Both sides move the same bytes, so the speed ratio is the inverse ratio of times: curl 2 s and
  // engine 2.5 s give 80 %.
  std::printf("best:  engine %.0f MB/s, curl -o %.0f MB/s, ratio %.1f %% of curl\n", megabytes / best_engine,
              megabytes / best_curl, 100.0 * best_curl / best_engine);
  // All bytes over all seconds, not the average of the rounds' speeds: 1000 MB in 1 s and again in
  // 4 s give 400 MB/s, not 625.
  std::printf("mean:  engine %.0f MB/s, curl -o %.0f MB/s, ratio %.1f %% of curl\n", megabytes * rounds / total_engine,
              megabytes * rounds / total_curl, 100.0 * total_curl / total_engine);

  // Memory: the engine's peak RSS growth for a small and the full file.
  TestServer small_server;
  // Capped at the full size, so with an argument of 32 both runs use 32 MiB.
  const std::uint64_t small = std::min<std::uint64_t>(64, mib) * kMiB;
  // The server's piece is filled here, before the download takes its first memory reading.
  serve_file(small_server, small);
  const Run small_run = engine_download(small_server.url("/big.bin"), dir / "small.bin");
  check_size(dir / "small.bin", small);
  const Run big_run = engine_download(url, dir / "engine.bin");
  check_size(dir / "engine.bin", size);
  std::printf("peak RSS growth: %ld KiB for %llu MiB, %ld KiB for %llu MiB\n", small_run.peak_rss_growth_kib,
              static_cast<unsigned long long>(small / kMiB), big_run.peak_rss_growth_kib,
              static_cast<unsigned long long>(mib));
  fs::remove_all(dir);
  return 0;
}
