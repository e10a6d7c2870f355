// Local model load through the product's launch path, with the tiny test
// model and the upstream llama-server behind our launcher (as the set-up
// installs it). Prints, per load and as medians: the time from the load
// request to "loaded"; our part of it (the work before the server process
// starts, plus the delay between the server answering /health and the load
// returning, seen by a 1 ms poller); the unload time; and the resident memory
// of this process and of the server while it runs.
//
//   model_server_load_bench [LOADS]

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "olv-model-server/src/gguf.h"
#include "olv-model-server/src/launch.h"
#include "olv-model-server/src/server/ipc/http.h"
#include "platform/http/client.h"
#include "tools/testing/free_port.h"
#include "tools/testing/llama_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace ms = olv::model_server;

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

long rss_kib(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "model_server_load_bench: %s\n", message.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  int loads = argc > 1 ? std::atoi(argv[1]) : 5;
  auto home = olv::test::LauncherHome::create("model-server-bench");
  if (!home) die(home.error());
  if (!*home) die("the set-up's llama-server is missing");
  const fs::path model = (*home)->model;

  std::vector<double> totals, ours, befores, lags, unloads;
  long app_rss = 0, server_rss = 0;
  for (int i = 0; i < loads; ++i) {
    auto port = olv::test::free_loopback_port();
    if (!port) die(port.error());
    ::setenv("OLV_RIG_PORT", std::to_string(*port).c_str(), 1);

    // The work before the process starts, done the same way the load does it.
    auto before_start = Clock::now();
    (void)ms::select_local_server_port();
    auto train = ms::extract_n_ctx_train_from_gguf(model);
    auto line = ms::build_launch_line({model, std::nullopt}, *port, 1024, train);
    auto chain = ms::ServerToolChain::olv_tramel_install_only();
    auto outcome = chain->run();
    if (!outcome || !outcome->binary_path) die("toolchain did not find the installed server");
    (void)ms::HttpClient::create(outcome->executable_name, std::string("127.0.0.1"), *port);
    double before = millis(Clock::now() - before_start);

    std::atomic<bool> stop = false;
    std::atomic<Clock::rep> ready_at = 0;
    std::thread poller([&] {
      olv::http::Client client;
      std::string url = "http://127.0.0.1:" + std::to_string(*port) + "/health";
      while (!stop) {
        auto r = client.send(olv::http::Request::get(url).with_timeout(200ms));
        if (r && r->status == 200) {
          ready_at = Clock::now().time_since_epoch().count();
          return;
        }
        std::this_thread::sleep_for(1ms);
      }
    });

    auto requested = Clock::now();
    auto local = ms::start_local_server({{model, std::nullopt}, 1024});
    auto loaded = Clock::now();
    if (!local) die(local.error());
    poller.join();
    stop = true;
    Clock::time_point ready{Clock::duration(ready_at.load())};
    double lag = ready_at ? std::max(0.0, millis(loaded - ready)) : 0;

    app_rss = rss_kib("self");
    server_rss = rss_kib(std::to_string(local->server.process_id()));
    auto unload_start = Clock::now();
    (void)local->server.stop();
    unloads.push_back(millis(Clock::now() - unload_start));

    totals.push_back(millis(loaded - requested));
    befores.push_back(before);
    lags.push_back(lag);
    ours.push_back(before + lag);
    std::printf("load %d: %.1f ms to loaded; ours %.2f ms (before start %.2f, ready->loaded %.2f); unload %.1f ms\n",
                i + 1, totals.back(), ours.back(), before, lag, unloads.back());
  }
  ::unsetenv("OLV_RIG_PORT");
  std::printf("median of %d loads: %.1f ms to loaded, our part %.2f ms (before start %.2f, ready->loaded %.2f), "
              "unload %.1f ms\n",
              loads, median(totals), median(ours), median(befores), median(lags), median(unloads));
  std::printf("resident memory with the server running: application %.1f MiB, llama-server %.1f MiB\n",
              app_rss / 1024.0, server_rss / 1024.0);
  return 0;
}
