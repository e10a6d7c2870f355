// The dashboard server's account calls over loopback, served in-process on a
// fresh database: 1,000 logins (Argon2id verification dominates by design)
// and 100,000 Echo calls carrying a login token, with calls per second and
// p50/p99 latency; then what token checking costs: HS256 verification alone
// and check_auth (verification plus the user read), per call, in-process, and
// the latency of SearchUserByUsername (check_auth and an empty answer) against
// Echo over the same connections. Target: token verification under 20 us.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "olv_dashboard/olv_dashboard_server_lib/src/check_auth/check_auth.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/database/local_file_db.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/server_config.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/olv_dashboard_routes.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/jwt.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/time.h"
#include "olv_dashboard/proto/service/dashboard_server.h"
#include "olv_dashboard/transport/server.h"
#include "olv_dashboard/transport/testing/h2_client.h"
#include "bench/dashboard_bench_store.h"
#include "platform/crypto/random.h"

namespace {

namespace fs = std::filesystem;
namespace pb = olv_dashboard;
using Clock = std::chrono::steady_clock;
using pb::transport::HeaderList;
using pb::transport::testing::frame;
using pb::transport::testing::H2Client;
using pb::transport::testing::RawResponse;

// Also the number of client threads in drive, one per connection, so a run with 16 in flight puts
// up to 64 calls on the server at once.
constexpr int kConnections = 4;

// Latencies are in microseconds and cover successful calls only; `calls` counts those same
// successes, while `seconds` is the wall time of the whole run.
struct Figures {
  std::uint64_t calls = 0, failures = 0;
  double seconds = 0, p50 = 0, p99 = 0;
  // Failed calls lower this rate, because their time is in `seconds` but they are not in `calls`.
  double per_second() const { return seconds > 0 ? static_cast<double>(calls) / seconds : 0; }
};

template <class M>
pb::Bytes framed(const M& message) {
  pb::Bytes bytes;
  (void)message.encode(bytes);
  // Adds the gRPC message prefix that a request body needs; main skips the same prefix by hand
  // when it reads the login reply.
  return frame(bytes);
}

// `total` calls of `path` spread over the connections, `in_flight` at a time
// on each; a call counts when it ends with grpc-status 0.
Figures drive(std::uint16_t port, const std::string& path, const pb::Bytes& body, const HeaderList& headers,
              int total, int in_flight) {
  // Sized before any thread starts and never resized; each thread writes only its own slot, so no
  // lock is needed.
  std::vector<std::vector<double>> latencies(kConnections);
  std::vector<std::uint64_t> failures(kConnections, 0);
  std::vector<std::thread> threads;
  // Taken before the threads connect, so connection setup counts in the calls per second but not
  // in the latencies.
  const auto began = Clock::now();
  for (int c = 0; c < kConnections; ++c) {
    // The remainder goes to the first connections: 10 calls split as 3, 3, 2, 2, and a single call
    // as 1, 0, 0, 0. A thread with a share of 0 connects and then skips both loops.
    const int share = total / kConnections + (c < total % kConnections ? 1 : 0);
    threads.emplace_back([&, c, share] {
      auto connected = H2Client::connect(port);
      if (!connected) {
        // Without a connection the whole share counts as failed, so successes and failures still
        // add up to `total`.
        failures[c] = share;
        return;
      }
      H2Client& client = **connected;
      std::unordered_map<std::int32_t, Clock::time_point> started;
      std::vector<std::int32_t> done;
      // Only notes the id; the loop below does the bookkeeping and starts new calls once pump has
      // returned.
      client.on_complete = [&](std::int32_t id, const RawResponse&) { done.push_back(id); };
      int sent = 0, finished = 0;
      auto start_one = [&] {
        const auto id = client.start(path, headers);
        // The clock starts between opening the stream and sending the body, so time spent inside
        // client.start is not part of the latency.
        started[id] = Clock::now();
        client.send(id, body, true);
        ++sent;
      };
      while (sent < std::min(in_flight, share)) start_one();
      while (finished < share && !client.closed()) {
        // The 50 ms limit brings the loop back to its closed() test even when no call completes.
        client.pump(std::chrono::milliseconds(50), [&] { return !done.empty(); });
        for (const auto id : done) {
          const RawResponse& r = client.response(id);
          // The trailers must equal this list exactly; a status of 0 with any further trailer
          // counts as a failure.
          if (r.trailers == HeaderList{{"grpc-status", "0"}}) {
            latencies[c].push_back(std::chrono::duration<double, std::micro>(r.done_at - started[id]).count());
          } else {
            ++failures[c];
          }
          started.erase(id);
          // Must follow the last use of `r`, which refers to the response held by the client.
          client.forget(id);
          ++finished;
          // Each finished call is replaced by one new call, which holds the load at `in_flight`
          // until the share has been sent.
          if (sent < share) start_one();
        }
        done.clear();
      }
      // If the connection closed early, the unfinished calls, sent or not, become failures: a
      // share of 250 with 240 finished adds 10.
      failures[c] += share - finished;
    });
  }
  // The per-thread slots may be read only after every thread has been joined.
  for (auto& t : threads) t.join();
  Figures f;
  f.seconds = std::chrono::duration<double>(Clock::now() - began).count();
  std::vector<double> all;
  for (int c = 0; c < kConnections; ++c) {
    all.insert(all.end(), latencies[c].begin(), latencies[c].end());
    f.failures += failures[c];
  }
  f.calls = all.size();
  if (!all.empty()) {
    std::sort(all.begin(), all.end());
    // With 100,000 sorted samples p50 is element 50,000 and p99 element 99,000; with a single
    // sample both are element 0.
    f.p50 = all[all.size() / 2];
    f.p99 = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  }
  return f;
}

// The column widths must match those of the header row that main prints.
void print(const char* what, const Figures& f) {
  std::printf("%-44s %8llu %12.0f %10.0f %10.0f %9llu\n", what, static_cast<unsigned long long>(f.calls),
              f.per_second(), f.p50, f.p99, static_cast<unsigned long long>(f.failures));
}

// Mean microseconds of `run` over `n` calls.
double mean_us(int n, const std::function<void()>& run) {
  // One clock pair spans the whole loop, so reading the clock adds almost nothing per call, though
  // the std::function call itself is included. `n` must be positive.
  const auto began = Clock::now();
  for (int i = 0; i < n; ++i) run();
  return std::chrono::duration<double, std::micro>(Clock::now() - began).count() / n;
}

}  // namespace

int main() {
  namespace ds = olv::dashboard_server;
  // The process id keeps simultaneous runs in separate folders.
  const fs::path dir = fs::temp_directory_path() / ("olv-accounts-bench-" + std::to_string(::getpid()));
  // Must come before the server starts: it also installs the global settings, from which the
  // signing key is read further down.
  if (!bench::open_dashboard_store(dir)) return 1;
  pb::transport::ServerOptions options;
  options.services.push_back(std::make_shared<pb::DashboardServer>(
      pb::DashboardServer(std::make_shared<ds::routes::OlvDashboardRoutes>())));
  // Port 0 lets the system choose a free port, which is read back from the started server.
  auto listener = pb::transport::Listener::bind("127.0.0.1", 0);
  if (!listener) return 1;
  auto server = pb::transport::Server::start(std::move(*listener), std::move(options));
  if (!server) return 1;
  const std::uint16_t port = (*server)->port();

  const HeaderList plain = pb::transport::testing::grpc_request_headers();
  const auto registered = drive(port, "/olv_dashboard.Dashboard/RegisterUser",
                                framed(pb::RegisterUserObj{"bench", "a benchmark password", "Bench", "b@e.x"}), plain,
                                1, 1);
  // Every later step logs in as this user, so nothing can be measured without it.
  if (registered.calls != 1) return 1;

  // One token for the authenticated calls.
  auto connected = H2Client::connect(port);
  if (!connected) return 1;
  // Done by hand because drive keeps only timings and drops the reply, which carries the token.
  const auto id = (*connected)->start("/olv_dashboard.Dashboard/Login");
  (*connected)->send(id, framed(pb::LoginObj{"bench", std::nullopt, "a benchmark password"}), true);
  const RawResponse& login = (*connected)->wait(id);
  // Skips the five-byte gRPC prefix (a compression flag and a four-byte length); the min keeps the
  // offset in range when the body is shorter than that.
  auto reply = pb::LoginReply::decode(std::span(login.data).subspan(std::min<std::size_t>(5, login.data.size())));
  if (!reply) return 1;
  const std::string token = reply->token;
  HeaderList authed = plain;
  // The bare token is the header value, with no scheme word before it; the in-process metadata
  // below has the same form.
  authed.emplace_back("authorization", token);

  const auto logins = drive(port, "/olv_dashboard.Dashboard/Login",
                            framed(pb::LoginObj{"bench", std::nullopt, "a benchmark password"}), plain, 1000, 2);
  const auto echo_body = framed(pb::EchoObj{"hello from the benchmark"});
  drive(port, "/olv_dashboard.Dashboard/Echo", echo_body, authed, 10000, 16);  // warm-up
  const auto echoes = drive(port, "/olv_dashboard.Dashboard/Echo", echo_body, authed, 100000, 16);
  // Uses the same headers, call count and calls in flight as the Echo run, since the two medians
  // are subtracted at the end.
  const auto searches = drive(port, "/olv_dashboard.Dashboard/SearchUserByUsername",
                              framed(pb::SearchUserByUsernameObj{"x"}), authed, 100000, 16);

  const auto key = (*ds::objects::server_config())->jwt_key;
  // Read once, so that the verification loop does not also time the clock.
  const std::uint64_t now = ds::utils::get_unix_time();
  const double verify_us = mean_us(100000, [&] { (void)ds::utils::verify_hs256(token, key, now); });
  pb::transport::Metadata metadata;
  metadata.append("authorization", token);
  const double check_auth_us = mean_us(20000, [&] { (void)ds::check_auth(metadata); });

  std::printf("Dashboard accounts over loopback, in-process server, %d connections\n", kConnections);
  std::printf("%-44s %8s %12s %10s %10s %9s\n", "call", "calls", "calls/s", "p50 us", "p99 us", "failures");
  print("Login (Argon2id m=19456 t=2 p=1), 2 in flight", logins);
  print("Echo with a token, 16 in flight", echoes);
  print("SearchUserByUsername (check_auth), 16 in flight", searches);
  std::printf("HS256 token verification alone: %.2f us per call (target < 20 us): %s\n", verify_us,
              verify_us < 20 ? "met" : "NOT MET");
  std::printf("check_auth (verification and the user read): %.2f us per call\n", check_auth_us);
  // A difference of two medians, not a median of paired differences: 900 us against 600 us prints
  // 300.
  std::printf("SearchUserByUsername p50 - Echo p50 over the wire: %.0f us\n", searches.p50 - echoes.p50);

  (*server)->stop();
  fs::remove_all(dir);
  // Only failed calls in the three measured runs affect the exit code; a missed latency target is
  // printed but still exits with 0.
  return logins.failures + echoes.failures + searches.failures == 0 ? 0 : 1;
}
