// Echo over loopback: calls per second and p50/p99 latency of our dashboard
// server (olv-dashboard-dev) against a Debian gRPC C++ server with the same
// Echo, driven in the same run by the same raw HTTP/2 client, in two loads:
// 64 concurrent streams on 4 connections for a while, and bursts of 1,000
// calls at once over 10 connections. The whole comparison runs twice.
// Target at 4 x 16 streams: at least gRPC C++'s throughput and a p99 no
// worse than its p99; in the bursts, every call succeeds.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "olv_dashboard/proto/messages.h"
#include "olv_dashboard/transport/testing/h2_client.h"
#include "tools/testing/process.h"
#include "tools/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using olv_dashboard::transport::HeaderList;
using olv_dashboard::transport::testing::H2Client;
using olv_dashboard::transport::testing::RawResponse;

constexpr int kConnections = 4;
constexpr int kStreamsPerConnection = 16;
constexpr auto kWarmUp = std::chrono::seconds(1);
constexpr auto kRound = std::chrono::seconds(2);
// Three rounds of 2 s in each of the two passes put 12 s of steady load on each server, warm-up
// not counted.
constexpr int kRounds = 3;
constexpr int kBurstConnections = 10;
constexpr int kBurstPerConnection = 100;
constexpr int kBursts = 10;

// Result of one thread and, once merged, of one whole round. Only correct replies add a latency,
// so the size of latencies_us is also the number of successful calls. The merged tally alone gets
// its seconds set.
struct Tally {
  std::vector<double> latencies_us;
  std::uint64_t failures = 0;
  double seconds = 0;
};

// Keeps 16 calls in flight on each of 4 connections for `duration`.
Tally drive(std::uint16_t port, Clock::duration duration, const olv_dashboard::Bytes& body,
            const olv_dashboard::Bytes& expected) {
  // Sized before the threads start and never resized while they run. Each thread writes only its
  // own element and the merge happens after the joins, so no lock is needed.
  std::vector<Tally> per_thread(kConnections);
  std::vector<std::thread> threads;
  const auto began = Clock::now();
  // The deadline is fixed before the threads connect, so connecting uses up part of the round.
  const auto deadline = began + duration;
  for (int c = 0; c < kConnections; ++c) {
    threads.emplace_back([&, c] {
      auto connected = H2Client::connect(port);
      if (!connected) {
        // How many calls this connection would have made is unknown, so a failed connect counts as
        // one failure; burst knows the number and counts 100.
        per_thread[c].failures = 1;
        return;
      }
      H2Client& client = **connected;
      Tally& tally = per_thread[c];
      std::unordered_map<std::int32_t, Clock::time_point> started;
      std::vector<std::int32_t> done;
      // Only notes the id. The replies are handled after pump returns, so streams are not started
      // or forgotten from within the callback.
      client.on_complete = [&](std::int32_t id, const RawResponse&) { done.push_back(id); };
      auto start_one = [&] {
        const auto id = client.start("/olv_dashboard.Dashboard/Echo");
        // The clock is read after the stream is opened and before the body is sent, so a latency
        // runs from there to the reply's done_at.
        started[id] = Clock::now();
        client.send(id, body, true);
      };
      for (int i = 0; i < kStreamsPerConnection; ++i) start_one();
      while (Clock::now() < deadline && !client.closed()) {
        // The 50 ms limit brings control back to the loop condition, so the deadline is noticed
        // even when no call completes.
        client.pump(std::chrono::milliseconds(50), [&] { return !done.empty(); });
        for (const auto id : done) {
          const RawResponse& r = client.response(id);
          // A call counts only if the framed reply matches byte for byte and the trailers are
          // exactly the one grpc-status 0 entry; an additional trailer would make it a failure.
          const bool ok = r.data == expected && r.trailers == HeaderList{{"grpc-status", "0"}};
          if (ok) {
            tally.latencies_us.push_back(
                std::chrono::duration<double, std::micro>(r.done_at - started[id]).count());
          } else {
            ++tally.failures;
          }
          // r refers to data held by the client, so the stream may be forgotten only after the
          // last use of r.
          started.erase(id);
          client.forget(id);
          // One new call for each finished one keeps 16 open until the deadline. Calls still open
          // when the loop ends count neither as successes nor as failures.
          if (Clock::now() < deadline) start_one();
        }
        done.clear();
      }
    });
  }
  for (auto& t : threads) t.join();
  Tally all;
  // Wall time of the round, including the wait for the slowest thread. Adding up the threads' own
  // times instead would make four parallel connections look four times slower.
  all.seconds = std::chrono::duration<double>(Clock::now() - began).count();
  for (auto& t : per_thread) {
    all.latencies_us.insert(all.latencies_us.end(), t.latencies_us.begin(), t.latencies_us.end());
    all.failures += t.failures;
  }
  return all;
}

// Starts 100 calls at once on each of 10 fresh connections and waits for
// all 1,000 of them.
Tally burst(std::uint16_t port, const olv_dashboard::Bytes& body, const olv_dashboard::Bytes& expected) {
  std::vector<Tally> per_thread(kBurstConnections);
  std::vector<std::thread> threads;
  const auto began = Clock::now();
  for (int c = 0; c < kBurstConnections; ++c) {
    threads.emplace_back([&, c] {
      Tally& tally = per_thread[c];
      auto connected = H2Client::connect(port);
      if (!connected) {
        // Counts all 100 calls of the connection as failed, so successes and failures of a burst
        // still add up to 1,000.
        tally.failures = kBurstPerConnection;
        return;
      }
      H2Client& client = **connected;
      std::vector<std::pair<std::int32_t, Clock::time_point>> started;
      for (int i = 0; i < kBurstPerConnection; ++i) {
        const auto id = client.start("/olv_dashboard.Dashboard/Echo");
        started.emplace_back(id, Clock::now());
        client.send(id, body, true);
      }
      // Waiting in start order does not distort the latencies: a call that finished while an
      // earlier one was awaited is measured by its own done_at, not by the moment wait returns.
      for (const auto& [id, at] : started) {
        const RawResponse& r = client.wait(id, std::chrono::seconds(30));
        if (r.data == expected && r.trailers == HeaderList{{"grpc-status", "0"}}) {
          tally.latencies_us.push_back(std::chrono::duration<double, std::micro>(r.done_at - at).count());
        } else {
          ++tally.failures;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  Tally all;
  // Covers starting the threads and connecting as well, so the burst throughput includes the cost
  // of ten new connections.
  all.seconds = std::chrono::duration<double>(Clock::now() - began).count();
  for (auto& t : per_thread) {
    all.latencies_us.insert(all.latencies_us.end(), t.latencies_us.begin(), t.latencies_us.end());
    all.failures += t.failures;
  }
  return all;
}

// Percentiles are in microseconds, and calls holds successful calls only, with failures counted
// apart.
struct Figures {
  double calls_per_second = 0;
  double p50 = 0, p99 = 0;
  std::uint64_t calls = 0, failures = 0;
};

// Pools the latencies of all rounds before taking percentiles, rather than averaging percentiles
// per round. Throughput is successful calls over summed round times: 300,000 calls in three rounds
// of 2 s give 50,000 per second. Without any success the percentiles stay 0.
Figures summarise(std::vector<Tally> rounds) {
  Figures f;
  std::vector<double> all;
  double seconds = 0;
  for (auto& r : rounds) {
    all.insert(all.end(), r.latencies_us.begin(), r.latencies_us.end());
    seconds += r.seconds;
    f.failures += r.failures;
  }
  f.calls = all.size();
  f.calls_per_second = seconds > 0 ? static_cast<double>(all.size()) / seconds : 0;
  if (!all.empty()) {
    std::sort(all.begin(), all.end());
    // Picks by index from the sorted list without interpolating: with 1,000 latencies p50 is
    // element 500 and p99 element 990; with a single one both are element 0.
    f.p50 = all[all.size() / 2];
    f.p99 = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  }
  return f;
}

// Starts a server program and waits for its "listening <port>" line.
struct RunningServer {
  olv::test::Process process;
  std::uint16_t port;
};

// Sends the program's output to a file and searches that file for the port. Returns nothing if the
// program cannot be started, ends early or stays silent through all the tries.
std::optional<RunningServer> start_server(std::vector<std::string> argv, const fs::path& output) {
  auto process = olv::test::Process::start({std::move(argv), {}, output});
  if (!process) {
    std::fprintf(stderr, "%s\n", process.error().c_str());
    return std::nullopt;
  }
  const std::regex line("listening ([0-9]+)");
  // 1,000 tries with 10 ms between them wait about ten seconds. The file is read from the start
  // each time, because the line may appear at any point.
  for (int i = 0; i < 1000; ++i) {
    std::ifstream in(output);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    std::smatch m;
    if (std::regex_search(text, m, line)) {
      return RunningServer{std::move(*process), static_cast<std::uint16_t>(std::stoi(m[1]))};
    }
    if (process->poll()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // argv has been moved into the process by now, so the message names the server by its output
  // file.
  std::fprintf(stderr, "%s did not start\n", output.filename().c_str());
  return std::nullopt;
}

}  // namespace

int main() {
  // Finds the directory of this program whatever the working directory is; both server programs
  // must lie beside it.
  const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
  auto dir = olv::test::TempDir::create(fs::temp_directory_path(), "olv-echo-bench");
  if (!dir) return 1;
  // Port 0 lets the system choose a free port, which start_server then learns from the output.
  auto ours = start_server({(bin / "olv-dashboard-dev").string(), "--listen", "127.0.0.1:0", "--data-dir",
                            (*dir / "data").string()},
                           *dir / "olv-dashboard-dev.out");
  auto theirs = start_server({(bin / "olv_dashboard_grpc_cpp_echo_server").string()}, *dir / "grpc-cpp.out");
  if (!ours || !theirs) return 1;

  olv_dashboard::Bytes request, reply;
  (void)olv_dashboard::EchoObj{"hello from the benchmark"}.encode(request);
  (void)olv_dashboard::StandardReply{"hello from the benchmark", "ok"}.encode(reply);
  // Request and expected reply are framed once here, so the measured loops send and compare ready
  // bytes without encoding or decoding messages.
  const auto body = olv_dashboard::transport::testing::frame(request);
  const auto expected = olv_dashboard::transport::testing::frame(reply);

  // The tallies of the warm-up are dropped, so failures during it reach neither the figures nor
  // the exit status.
  drive(ours->port, kWarmUp, body, expected);
  drive(theirs->port, kWarmUp, body, expected);
  bool met = true;
  std::uint64_t failures = 0;
  auto print = [](const char* name, const Figures& f) {
    std::printf("%-34s %12.0f %10.0f %10.0f %10llu\n", name, f.calls_per_second, f.p50, f.p99,
                static_cast<unsigned long long>(f.failures));
  };
  for (int pass = 1; pass <= 2; ++pass) {
    std::vector<Tally> our_rounds, their_rounds, our_bursts, their_bursts;
    // The servers take turns within each round, so a gradual change in the machine's speed affects
    // both alike.
    for (int i = 0; i < kRounds; ++i) {
      our_rounds.push_back(drive(ours->port, kRound, body, expected));
      their_rounds.push_back(drive(theirs->port, kRound, body, expected));
    }
    for (int i = 0; i < kBursts; ++i) {
      our_bursts.push_back(burst(ours->port, body, expected));
      their_bursts.push_back(burst(theirs->port, body, expected));
    }
    const Figures o = summarise(std::move(our_rounds));
    const Figures g = summarise(std::move(their_rounds));
    const Figures ob = summarise(std::move(our_bursts));
    const Figures gb = summarise(std::move(their_bursts));
    failures += o.failures + g.failures + ob.failures + gb.failures;

    std::printf("\nPass %d of 2\n", pass);
    std::printf("Echo over loopback: %d connections x %d concurrent streams, %d rounds of %lld s per server\n",
                kConnections, kStreamsPerConnection, kRounds, static_cast<long long>(kRound.count()));
    std::printf("%-34s %12s %10s %10s %10s\n", "server", "calls/s", "p50 us", "p99 us", "failures");
    print("olv dashboard transport", o);
    print("gRPC C++ 1.51 (callback unary)", g);
    // With 55,000 against 50,000 calls per second this is 1.10, printed as 110%. If the peer
    // completed no call, both quotients are 0 and the throughput of 0 misses the target.
    const double throughput = g.calls_per_second > 0 ? o.calls_per_second / g.calls_per_second : 0;
    const double tail = g.p99 > 0 ? o.p99 / g.p99 : 0;
    const bool steady_met = throughput >= 1.0 && tail <= 1.0;
    std::printf("ours / gRPC C++: throughput %.0f%% (target >= 100%%), p99 %.2fx (target <= 1x): %s\n",
                throughput * 100, tail, steady_met ? "met" : "NOT MET");

    std::printf("Bursts: %d x (%d connections x %d calls at once) per server\n", kBursts, kBurstConnections,
                kBurstPerConnection);
    std::printf("%-34s %12s %10s %10s %10s\n", "server", "calls/s", "p50 us", "p99 us", "failures");
    print("olv dashboard transport", ob);
    print("gRPC C++ 1.51 (callback unary)", gb);
    const double burst_throughput = gb.calls_per_second > 0 ? ob.calls_per_second / gb.calls_per_second : 0;
    const double burst_tail = gb.p99 > 0 ? ob.p99 / gb.p99 : 0;
    // Expects 10 x 10 x 100 = 10,000 successful calls per pass. Burst throughput and p99 are
    // printed for information and do not decide this result.
    const bool burst_met = ob.failures == 0 && ob.calls == std::uint64_t{kBursts} * kBurstConnections *
                                                               kBurstPerConnection;
    std::printf("ours / gRPC C++: throughput %.0f%%, p99 %.2fx; every call succeeded: %s\n",
                burst_throughput * 100, burst_tail, burst_met ? "met" : "NOT MET");
    met = met && steady_met && burst_met;
  }
  std::printf("\nboth passes: %s\n", met ? "met" : "NOT MET");

  ours->process.stop();
  theirs->process.stop();
  // The exit status depends on failed calls of either server, not on the targets, so a run that is
  // merely too slow still returns 0.
  return failures == 0 ? 0 : 1;
}
