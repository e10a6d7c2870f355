// Installing a dashboard extension from a loopback host against the same work
// done by standard tools in the same run: `curl -o`, `sha256sum` and
// `tar -xJf` of the same archive. Prints both times, the ratio against the
// tools' sum, and the process's peak memory before and after the install.
//
//   extension_install_bench [files, default 2000] [total MB, default 50]

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/crypto/hex.h"
#include "platform/crypto/sha256.h"
#include "platform/http/testing/server.h"
#include "src/extensions/management.h"
#include "tools/testing/process.h"
#include "tools/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "extension_install_bench: %s\n", message.c_str());
  std::exit(1);
}

// Returns wall seconds, including the start of the process. A command that cannot run or exits
// non-zero stops the bench with its output, so a failed tool never counts as a fast one.
double run_timed(const std::vector<std::string>& argv) {
  auto start = Clock::now();
  auto r = olv::test::run_command({argv});
  if (!r || r->exit_code != 0) die("command failed: " + argv.front() + (r ? ": " + r->output : ""));
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Linux reports this in kilobytes. It is the highest value since the process began and never
// falls, so the difference between two readings shows only growth beyond the earlier peak.
long peak_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Random file contents (incompressible, like shipped binaries), xz preset 0.
const char* kMakeArchive = R"(
import io, lzma, os, sys, tarfile
out, files, total = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
raw = io.BytesIO()
with tarfile.open(fileobj=raw, mode="w", format=tarfile.GNU_FORMAT) as tar:
    def add(name, data, mode=0o644):
        info = tarfile.TarInfo(name); info.size = len(data); info.mode = mode
        tar.addfile(info, io.BytesIO(data))
    add("pkg/extension.json", b'{"id":"bench","name":"Bench","version":"1","entry":"index.html"}')
    add("pkg/index.html", b"<p>")
    each = total // files
    for i in range(files):
        add(f"pkg/d{i % 20}/f{i}.bin", os.urandom(each))
with open(out, "wb") as f:
    f.write(lzma.compress(raw.getvalue(), format=lzma.FORMAT_XZ, preset=0))
)";

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 2000;
  const long megabytes = argc > 2 ? std::atol(argv[2]) : 50;
  fs::create_directories(OLV_BENCH_TMP);
  auto dir = olv::test::TempDir::create(OLV_BENCH_TMP, "ext-install");
  if (!dir) die(dir.error());
  const fs::path archive = dir->path() / "payload.tar.xz";
  // The script gives each file total // files bytes. With the defaults that is 52428800 // 2000 =
  // 26214, so the contents come to slightly less than 50 MB.
  run_timed({"/usr/bin/python3", "-c", kMakeArchive, archive.string(), std::to_string(files),
             std::to_string(megabytes * 1024 * 1024)});
  std::ifstream in(archive, std::ios::binary);
  // The whole archive stays in memory to be served from there, which is why it is part of both
  // memory readings.
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  const std::string digest = olv::crypto::to_hex(olv::crypto::sha256(bytes));

  olv::http::testing::TestServer server;
  // Captures bytes by reference. It is declared before the server and so destroyed after it, which
  // keeps the reference valid while requests are served.
  server.on("GET", "/payload.tar.xz", [&bytes](const olv::http::testing::ServerRequest&) {
    return olv::http::testing::Reply::text(bytes, 200, "application/x-xz");
  });

  // The tools, one after the other, as a shell pipeline of steps would run.
  const fs::path tools = dir->path() / "tools";
  fs::create_directories(tools);
  // Downloads from the same server as the install, so both sides carry the same cost of the host.
  const double curl = run_timed({"curl", "-sS", "-o", (tools / "p.tar.xz").string(), server.url("/payload.tar.xz")});
  const double sha = run_timed({"sha256sum", (tools / "p.tar.xz").string()});
  // Unpacks the file curl has just written, so the order of these steps matters.
  const double tar = run_timed({"tar", "-xJf", (tools / "p.tar.xz").string(), "-C", tools.string()});
  const double sum = curl + sha + tar;

  auto manager = std::make_shared<olv::runtime::RwLock<olv::extensions::ExtensionManager>>();
  // A separate folder from the one tar filled, so neither side finds files of the other.
  manager->write()->root = dir->path() / "extensions";
  // Read after the archive was loaded and served once, so those costs are already in the baseline.
  const long rss_before = peak_rss_kb();
  auto start = Clock::now();
  // Gets the digest computed from the served bytes, the counterpart of the sha256sum step.
  auto info = olv::extensions::install_dashboard_extension_internal(
      manager, {"d", "bench", "Bench", "1", std::nullopt, server.url("/payload.tar.xz"), digest});
  // The clock stops before the result is checked; a failed install ends the bench without printing
  // a ratio.
  const double ours = std::chrono::duration<double>(Clock::now() - start).count();
  if (!info) die(info.error());
  const long rss_after = peak_rss_kb();

  // The two extra files are extension.json and index.html.
  std::printf("archive: %zu bytes, %d files\n", bytes.size(), files + 2);
  std::printf("tools: curl %.3f s + sha256sum %.3f s + tar -xJf %.3f s = %.3f s\n", curl, sha, tar, sum);
  std::printf("install: %.3f s\n", ours);
  // Install time over the sum of the three tools: 1.3 s against 1.0 s gives 1.30.
  std::printf("ratio install / tools: %.2f (target <= 1.30)\n", ours / sum);
  std::printf("peak RSS: %ld KB before install, %ld KB after (archive of %zu KB held by the test host)\n", rss_before,
              rss_after, bytes.size() / 1024);
  return 0;
}
