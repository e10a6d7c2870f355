// The extension web server against nginx serving the same folder, in the same
// run: wrk fetches one 100 KB extension file over one kept-alive connection
// from each, 20,000 times in five rounds that take turns between the two (so
// a machine whose load changes meanwhile weighs on both alike), and the median
// requests/s, p99 latency and the median of the round-by-round ratios are
// printed. Also prints this process's resident-memory growth while 14 clients
// that never read ask for a 300 MB file, and how long discovering 1,000
// extensions takes.
//
//   extension_server_bench [requests, default 20000]

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "src/extensions/discovery.h"
#include "platform/os/sigpipe.h"
#include "src/extensions/web_server.h"
#include "tools/testing/free_port.h"
#include "tools/testing/process.h"
#include "tools/testing/raw_http_client.h"
#include "tools/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "extension_server_bench: %s\n", message.c_str());
  std::exit(1);
}

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

struct WrkResult {
  double requests_per_second = 0;
  double p99_us = 0;
};

double number_after(const std::string& text, const std::string& pattern) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(pattern))) return 0;
  return std::stod(m[1]);
}

// Requests per second of a one-second wrk run, to size the counted runs.
double probe(const std::string& url) {
  auto run = olv::test::run_command({{"wrk", "-t1", "-c1", "-d1s", url}});
  if (!run || run->exit_code != 0) die("wrk failed: " + (run ? run->output : run.error()));
  const double rate = number_after(run->output, R"(Requests/sec:\s+([0-9.]+))");
  if (rate <= 0) die("no figures from wrk:\n" + run->output);
  return rate;
}

// wrk on one connection and one thread, stopped after `requests` answers.
// wrk always runs for its whole duration, so the probe's rate sizes it, and
// the rate comes from the answers' mean latency: on one connection the
// requests follow each other.
WrkResult run_wrk(const std::string& url, const fs::path& script, int requests, double probe_rate) {
  // A loaded machine may be slower than the probe: run longer until the
  // count is reached.
  for (double margin = 2;; margin *= 2) {
    const int seconds = 1 + static_cast<int>(margin * requests / probe_rate);
    auto run = olv::test::run_command({{"wrk", "-t1", "-c1", "-d" + std::to_string(seconds) + "s", "-s", script.string(), url},
                                       {{"BENCH_REQUESTS", std::to_string(requests)}}});
    if (!run || run->exit_code != 0) die("wrk failed: " + (run ? run->output : run.error()));
    if (run->output.find("Non-2xx") != std::string::npos) die("non-2xx answers:\n" + run->output);
    const double done = number_after(run->output, R"(BENCH requests=([0-9]+))");
    const double mean_us = number_after(run->output, R"(mean_us=([0-9.]+))");
    if (mean_us <= 0) die("no figures from wrk:\n" + run->output);
    if (done >= requests || margin >= 32)
      return {1e6 / mean_us, number_after(run->output, R"(p99_us=([0-9.]+))")};
  }
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Resident memory of this process, in KiB.
long rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// Growth of resident memory once `clients` connections that never read have
// each had the head of their answer for a file of `size` bytes.
double memory_with_stalled_readers(const std::string& base, const fs::path& root, int clients, std::uint64_t size) {
  const fs::path file = root / "bench" / "large.bin";
  {
    // Allocated, not sparse: the server reads real blocks.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::posix_fallocate(fd, 0, static_cast<off_t>(size)) != 0) die("cannot allocate " + file.string());
    ::close(fd);
  }
  const auto port = olv::test::port_of(base);
  const std::string request = "GET /bench/large.bin HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  const long before = rss_kib();
  std::vector<std::unique_ptr<olv::test::RawHttpClient>> stalled;
  for (int i = 0; i < clients; ++i) {
    auto client = std::make_unique<olv::test::RawHttpClient>(port);
    client->shrink_receive_buffer();
    if (!client->send(request) || !client->head()) die("no answer for the large file");
    stalled.push_back(std::move(client));
  }
  const long during = rss_kib();
  return static_cast<double>(std::max(0L, during - before)) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  olv::os::ignore_sigpipe();
  const int requests = argc > 1 ? std::atoi(argv[1]) : 20000;
  fs::create_directories(OLV_BENCH_TMP);
  auto dir = olv::test::TempDir::create(OLV_BENCH_TMP, "extension-server");
  if (!dir) die(dir.error());
  const fs::path root = dir->path() / "extensions";
  std::string data(100 * 1024, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  write_file(root / "bench" / "extension.json",
             R"({"id":"bench","name":"Bench","version":"1","entry":"index.html"})");
  write_file(root / "bench" / "data.bin", data);
  const fs::path script = dir->path() / "count.lua";
  write_file(script,
             "local limit = tonumber(os.getenv('BENCH_REQUESTS'))\n"
             "local count = 0\n"
             "function response(status, headers, body)\n"
             "  count = count + 1\n"
             "  if count >= limit then wrk.thread:stop() end\n"
             "end\n"
             "function done(summary, latency, requests)\n"
             "  io.write(string.format('BENCH requests=%d mean_us=%.3f p99_us=%.1f\\n',\n"
             "    summary.requests, latency.mean, latency:percentile(99.0)))\n"
             "end\n");

  auto base = olv::extensions::start_extension_server(root);
  if (!base) die(base.error());

  auto port = olv::test::free_loopback_port();
  if (!port) die(port.error());
  const fs::path conf = dir->path() / "nginx.conf";
  const std::string prefix = dir->path().string();
  write_file(conf, "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + prefix + "/nginx.pid;\n"
                   "error_log " + prefix + "/nginx-error.log;\nevents { worker_connections 64; }\n"
                   "http {\n  access_log off;\n  default_type application/octet-stream;\n  sendfile on;\n"
                   "  client_body_temp_path " + prefix + "/nginx-body;\n  proxy_temp_path " + prefix + "/nginx-proxy;\n"
                   "  fastcgi_temp_path " + prefix + "/nginx-fcgi;\n  uwsgi_temp_path " + prefix + "/nginx-uwsgi;\n"
                   "  scgi_temp_path " + prefix + "/nginx-scgi;\n  keepalive_requests 1000000;\n"
                   "  server {\n    listen 127.0.0.1:" + std::to_string(*port) + ";\n    root " + root.string() + ";\n"
                   "    add_header Cache-Control \"no-store, no-cache, must-revalidate, max-age=0\";\n"
                   "    add_header Pragma no-cache;\n    add_header Expires 0;\n  }\n}\n");
  auto nginx = olv::test::Process::start({{"/usr/sbin/nginx", "-p", prefix, "-c", conf.string()}, {},
                                          dir->path() / "nginx.out"});
  if (!nginx) die(nginx.error());
  const std::string nginx_url = "http://127.0.0.1:" + std::to_string(*port) + "/bench/data.bin";
  for (int i = 0; i < 200; ++i) {  // until nginx listens
    auto probe = olv::test::run_command({{"curl", "-sf", "-o", "/dev/null", nginx_url}});
    if (probe && probe->exit_code == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  const std::string our_url = *base + "/bench/data.bin";
  const double our_probe = probe(our_url);
  const double peer_probe = probe(nginx_url);
  constexpr int kRounds = 5;
  const int per_round = std::max(1, requests / kRounds);
  std::vector<double> our_rates, peer_rates, our_p99, peer_p99, rate_ratios, p99_ratios;
  for (int round = 0; round < kRounds; ++round) {
    const auto ours = run_wrk(our_url, script, per_round, our_probe);
    const auto peer = run_wrk(nginx_url, script, per_round, peer_probe);
    our_rates.push_back(ours.requests_per_second);
    peer_rates.push_back(peer.requests_per_second);
    our_p99.push_back(ours.p99_us);
    peer_p99.push_back(peer.p99_us);
    rate_ratios.push_back(ours.requests_per_second / peer.requests_per_second);
    p99_ratios.push_back(ours.p99_us / peer.p99_us);
  }
  nginx->stop();
  std::printf("extension file of 100 KB, %d requests over one keep-alive connection, in %d rounds taking turns\n",
              per_round * kRounds, kRounds);
  std::printf("  extension server: %10.0f requests/s  p99 %.0f us (medians)\n", median(our_rates), median(our_p99));
  std::printf("  nginx-light:      %10.0f requests/s  p99 %.0f us (medians)\n", median(peer_rates), median(peer_p99));
  std::printf("  ratio (ours / nginx): %.2f, rounds %.2f-%.2f (target at least 0.80)\n", median(rate_ratios),
              *std::min_element(rate_ratios.begin(), rate_ratios.end()),
              *std::max_element(rate_ratios.begin(), rate_ratios.end()));
  std::printf("  p99 ratio (ours / nginx): %.2f, rounds %.2f-%.2f (target at most 1.50)\n", median(p99_ratios),
              *std::min_element(p99_ratios.begin(), p99_ratios.end()),
              *std::max_element(p99_ratios.begin(), p99_ratios.end()));

  const double growth = memory_with_stalled_readers(*base, root, 14, 300ull * 1000 * 1000);
  std::printf("resident memory growth with 14 clients not reading a 300 MB file: %.1f MiB (target below 64)\n", growth);

  // Discovery of 1,000 installed extensions.
  const fs::path many = dir->path() / "many";
  for (int i = 0; i < 1000; ++i) {
    const std::string id = "ext-" + std::to_string(i);
    write_file(many / id / "extension.json",
               R"({"id":")" + id + R"(","name":"Extension )" + std::to_string(i) +
                   R"(","version":"1.0.0","entry":"index.html","permissions":["storage"]})");
  }
  const auto start = Clock::now();
  auto found = olv::extensions::discover_extensions(many);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!found || found->size() != 1000) die("discovery failed: " + (found ? std::to_string(found->size()) : found.error()));
  std::printf("discovery of 1,000 extensions: %.1f ms\n", ms);
  return 0;
}
