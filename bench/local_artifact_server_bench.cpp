// The local artifact file server against `python3 -m http.server` on the same
// 2 GiB file, in the same run: curl fetches it from each (best of three each, in turns), and
// the MB/s, their ratio and this process's resident-memory growth while
// serving are printed. Then, with three clients that asked for a 48 MiB
// artifact and never read, the slowest of 20 GETs of a 5-byte artifact.
//
//   local_artifact_server_bench [size in MiB, default 2048]

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>

#include "platform/os/sigpipe.h"
#include "src/local_dashboard_server/artifact_server.h"
#include "tools/testing/free_port.h"
#include "tools/testing/process.h"
#include "tools/testing/raw_http_client.h"
#include "tools/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "local_artifact_server_bench: %s\n", message.c_str());
  std::exit(1);
}

// Resident memory of this process, in KiB, from /proc ("VmRSS" or "VmHWM").
long proc_kib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  }
  return 0;
}

// Bytes per second of one curl download to /dev/null; dies unless all
// `size` bytes arrived.
double fetch(const std::string& url, std::uint64_t size) {
  auto run = olv::test::run_command({{"curl", "-sS", "-f", "-o", "/dev/null", "-w", "%{size_download} %{speed_download}", url}});
  if (!run || run->exit_code != 0) die("curl failed: " + (run ? run->output : run.error()));
  unsigned long long got = 0;
  double speed = 0;
  if (std::sscanf(run->output.c_str(), "%llu %lf", &got, &speed) != 2 || got != size) {
    die("short download from " + url + ": " + run->output);
  }
  return speed;
}

// The best of three fetches from each server, taken in turns so that a change
// of the machine's load falls on both sides alike.
std::pair<double, double> best_of_three_in_turns(const std::string& ours_url, const std::string& peer_url,
                                                 std::uint64_t size) {
  double ours = 0, peer = 0;
  for (int i = 0; i < 3; ++i) {
    ours = std::max(ours, fetch(ours_url, size));
    peer = std::max(peer, fetch(peer_url, size));
  }
  return {ours, peer};
}

void allocate(const fs::path& file, std::uint64_t size) {
  // Allocated, not sparse: the servers read real blocks.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || ::posix_fallocate(fd, 0, static_cast<off_t>(size)) != 0) die("cannot allocate " + file.string());
  ::close(fd);
}

// The slowest of `rounds` GETs of a small artifact, each on a new connection,
// while `silent` clients hold a large download they never read.
double small_get_beside_silent_clients(const std::string& base, const fs::path& root, int silent, int rounds) {
  allocate(root / "artifacts" / "large.bin", 48ull * 1024 * 1024);
  std::ofstream(root / "artifacts" / "five.bin", std::ios::binary) << "12345";
  const auto port = olv::test::port_of(base);
  std::vector<std::unique_ptr<olv::test::RawHttpClient>> held;
  for (int i = 0; i < silent; ++i) {
    auto client = std::make_unique<olv::test::RawHttpClient>(port);
    client->shrink_receive_buffer();
    if (!client->send("GET /artifacts/large.bin HTTP/1.1\r\nHost: x\r\n\r\n") || !client->head()) {
      die("no answer for the large artifact");
    }
    held.push_back(std::move(client));
  }
  double slowest = 0;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    olv::test::RawHttpClient client(port);
    if (!client.send("GET /artifacts/five.bin HTTP/1.1\r\nHost: x\r\n\r\n")) die("cannot send the small GET");
    auto reply = client.receive();
    if (!reply || reply->body != "12345") die("no answer for the small artifact");
    slowest = std::max(slowest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return slowest;
}

}  // namespace

int main(int argc, char** argv) {
  olv::os::ignore_sigpipe();
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2048;
  const std::uint64_t size = mib * 1024 * 1024;
  fs::create_directories(OLV_BENCH_TMP);
  auto dir = olv::test::TempDir::create(OLV_BENCH_TMP, "local-artifacts");
  if (!dir) die(dir.error());
  const fs::path root = dir->path() / "dashboard_artifacts";
  fs::create_directories(root / "artifacts");
  const fs::path file = root / "artifacts" / "model.gguf";
  allocate(file, size);

  const long rss_before = proc_kib("VmRSS");
  auto base = olv::local_dashboard_server::start_local_artifact_download_server(root);
  if (!base) die(base.error());
  auto port = olv::test::free_loopback_port();
  if (!port) die(port.error());
  auto python = olv::test::Process::start({{"/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1",
                                            "--directory", root.string(), std::to_string(*port)},
                                           {},
                                           dir->path() / "python.out"});
  if (!python) die(python.error());
  const std::string peer_url = "http://127.0.0.1:" + std::to_string(*port) + "/artifacts/model.gguf";
  for (int i = 0; i < 200; ++i) {  // until python listens
    auto probe = olv::test::run_command({{"curl", "-sf", "-I", "-o", "/dev/null", peer_url}});
    if (probe && probe->exit_code == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const auto [ours, peer] = best_of_three_in_turns(*base + "/artifacts/model.gguf", peer_url, size);
  const long rss_peak = proc_kib("VmHWM");
  python->stop();

  std::printf("a %llu MiB artifact fetched with curl (best of three, in turns)\n", static_cast<unsigned long long>(mib));
  std::printf("  local artifact server: %10.1f MB/s\n", ours / 1e6);
  std::printf("  python3 -m http.server: %9.1f MB/s\n", peer / 1e6);
  std::printf("  ratio (ours / python): %.2f (target at least 1.0)\n", ours / peer);
  std::printf("  resident memory growth while serving: %.1f MiB (target below 64)\n",
              static_cast<double>(std::max(0L, rss_peak - rss_before)) / 1024.0);
  const double small_ms = small_get_beside_silent_clients(*base, root, 3, 20);
  std::printf("with 3 silent clients holding a 48 MiB download, a 5-byte GET: %.1f ms at worst of 20 (target within 1000)\n",
              small_ms);
  return 0;
}
