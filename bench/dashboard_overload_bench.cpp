// The dashboard server against clients that would stall it or exhaust its
// memory: olv-dashboard-dev, one phase after the other, under
//   1. a storage endpoint that accepts and never answers, InitUpload calls to
//      it kept going on 16 connections, 4 at a time on each;
//   2. an unauthenticated flood of 48 MiB UploadChunk requests on 32
//      connections, half of them reset as soon as they are sent;
//   3. one connection with a zero receive window asking for 40 listings of a
//      workspace whose listing is about 57 MiB;
//   4. Login streams opened and reset at once, 1,200 to a connection.
// Meanwhile another client logs in and asks for GetInfo, one call after
// the other, on a connection of its own (the peer figures: the same calls
// on the idle server). Printed per phase: that client's Login and GetInfo
// p50 and p99 and failures, the server's peak resident memory and its
// resident memory once the phase has gone, and what the attack achieved;
// for the reset flood also the server's processor time per 1,000 resets.
// Targets: Login and GetInfo p99 under 1 s in every phase, peak RSS under
// 1 GiB, RSS back within 200 MiB of the start after each phase, the server
// never ends.
//
//   dashboard_overload_bench [seconds per phase, default 20] [server binary]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/dashboard_dev_server.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/database/local_file_db.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/role.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/server_config.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/user.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/workspace.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/workspace_file.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/permissions.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/password.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/time.h"
#include "olv_dashboard/proto/messages.h"
#include "olv_dashboard/transport/testing/h2_client.h"
#include "platform/os/sigpipe.h"

namespace {

namespace fs = std::filesystem;
namespace pb = olv_dashboard;
namespace ds = olv::dashboard_server;
using Clock = std::chrono::steady_clock;
using ds::database::RecordId;
using pb::transport::testing::H2Client;

constexpr int kBigEntries = 132000;  // about 57.5 MiB of listing
constexpr long kRssTargetKib = 1024 * 1024;
constexpr long kBackWithinKib = 200 * 1024;
constexpr const char* kPassword = "victim's password";

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "dashboard_overload_bench: %s\n", message.c_str());
  std::exit(1);
}

double ms_since(Clock::time_point began) {
  return std::chrono::duration<double, std::milli>(Clock::now() - began).count();
}

// The victim, who logs in with a password; mallory, who administers the
// workspace "big" (with its many entries) and the workspace "dead" (whose
// storage endpoint will never answer).
void fill_store(const fs::path& data_dir) {
  auto db = bench::open_dev_store(data_dir);
  if (!db) die(db.error());
  auto tx = (*db)->begin();
  if (!tx) die("transaction: " + tx.error().message);
  const auto store = tx->store();
  const std::uint64_t now = ds::utils::get_unix_time();
  auto must = [](bool ok, const char* what) {
    if (!ok) die(std::string("cannot store ") + what);
  };
  auto hashed = ds::utils::hash_password(kPassword);
  if (!hashed) die("password hash");
  for (const char* name : {"victim", "mallory"}) {
    ds::objects::User u;
    u.id = RecordId{"user", name};
    u.username = name;
    u.email = std::string(name) + "@example.com";
    u.hashed_password = *hashed;
    u.is_activated = true;
    u.timestamp_created = u.timestamp_updated = now;
    must(store.create(u).has_value(), "a user");
  }
  const RecordId mallory{"user", "mallory"};
  for (const char* key_text : {"big", "dead"}) {
    const RecordId workspace{"workspace", key_text};
    ds::objects::Workspace w;
    w.id = workspace;
    w.name = key_text;
    w.members.push_back(mallory);
    w.timestamp_created = w.timestamp_updated = now;
    must(store.create(w).has_value(), "a workspace");
    ds::objects::Role role;
    role.name = "Admin";
    role.workspace_id = workspace;
    role.permissions = ds::routes::permissions::all_permissions_vec();
    role.members.push_back(mallory);
    must(store.create(role).has_value(), "a role");
  }
  const std::string padding(180, 'n');
  for (int i = 0; i < kBigEntries; ++i) {
    ds::objects::WorkspaceFile f;
    f.workspace_id = RecordId{"workspace", "big"};
    f.name = "entry-" + std::to_string(i) + "-" + padding;
    f.path = "/" + f.name;
    f.kind = "folder";
    f.owner_user_id = mallory;
    f.timestamp_created = f.timestamp_updated = now;
    must(store.create(f).has_value(), "an entry");
  }
  if (!tx->commit()) die("cannot commit the store");
}

// A TCP port that takes connections into its backlog and never answers.
class Blackhole {
 public:
  Blackhole() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 4096) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      die("cannot open the blackhole");
    }
    port_ = ntohs(addr.sin_port);
  }
  ~Blackhole() { ::close(fd_); }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// The other client's figures, per phase.
struct ProbeFigures {
  std::vector<double> login_ms, info_ms;
  long failures = 0;
  std::string first_failure;
};

struct Probe {
  std::mutex mutex;
  std::vector<ProbeFigures> phases;
  std::atomic<int> phase{-1};  // -1: not recording
  std::atomic<bool> stop{false};
};

void probe_loop(std::uint16_t port, Probe& probe) {
  std::unique_ptr<H2Client> client;
  const pb::LoginObj login{std::string("victim"), std::nullopt, kPassword};
  while (!probe.stop.load()) {
    if (!client || client->closed()) {
      auto connected = H2Client::connect(port);
      if (!connected) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      client = std::move(*connected);
    }
    const int phase = probe.phase.load();
    auto began = Clock::now();
    const bench::Outcome logged = bench::call(*client, "Login", login, "", std::chrono::seconds(60));
    const double login_ms = ms_since(began);
    began = Clock::now();
    const bench::Outcome info = bench::call(*client, "GetInfo", pb::GetInfoObj{}, "", std::chrono::seconds(60));
    const double info_ms = ms_since(began);
    if (phase < 0) continue;
    std::lock_guard lock(probe.mutex);
    auto& f = probe.phases[static_cast<std::size_t>(phase)];
    for (const auto* o : {&logged, &info}) {
      if (!o->ok && f.failures++ == 0) f.first_failure = o->failure;
    }
    if (logged.ok) f.login_ms.push_back(login_ms);
    if (info.ok) f.info_ms.push_back(info_ms);
  }
}

// The server's resident memory, sampled while a phase runs.
class RssWatch {
 public:
  explicit RssWatch(pid_t pid) : pid_(pid), thread_([this] {
    while (!stop_.load()) {
      const long rss = bench::proc_field(pid_, "VmRSS");
      long seen = peak_.load();
      while (rss > seen && !peak_.compare_exchange_weak(seen, rss)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }) {}
  ~RssWatch() {
    stop_ = true;
    thread_.join();
  }
  long take_peak() { return peak_.exchange(0); }

 private:
  pid_t pid_;
  std::atomic<long> peak_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

using Attack = std::function<std::string(std::uint16_t port, const std::atomic<bool>& stop)>;

// Keeps InitUpload calls to the dead endpoint going, `per_connection` at a
// time on each of `connections` connections.
std::string blackholed_uploads(std::uint16_t port, const std::string& token, const std::atomic<bool>& stop) {
  constexpr int kConnections = 16, kPerConnection = 4;
  std::mutex mutex;
  std::map<std::string, long> outcomes;
  long still_open = 0;
  std::vector<std::thread> threads;
  for (int c = 0; c < kConnections; ++c) {
    threads.emplace_back([&, c] {
      auto client = H2Client::connect(port);
      if (!client) return;
      pb::InitUploadObj request;
      request.filename = "f" + std::to_string(c);
      request.file_size = 10;
      request.workspace_id = "dead";
      pb::Bytes body;
      (void)request.encode(body);
      auto headers = pb::transport::testing::grpc_request_headers();
      headers.emplace_back("authorization", token);
      std::map<std::int32_t, bool> open;
      (*client)->on_complete = [&](std::int32_t id, const pb::transport::testing::RawResponse& r) {
        std::lock_guard lock(mutex);
        ++outcomes[r.field("grpc-status").value_or("none") + " " + r.field("grpc-message").value_or("")];
        open.erase(id);
      };
      while (!stop.load() && !(*client)->closed()) {
        while (open.size() < kPerConnection) {
          const auto id = (*client)->start("/olv_dashboard.Dashboard/InitUpload", headers);
          (*client)->send(id, pb::transport::testing::frame(body), true);
          open[id] = true;
        }
        (*client)->pump(std::chrono::milliseconds(100));
      }
      std::lock_guard lock(mutex);
      still_open += static_cast<long>(open.size());
    });
  }
  for (auto& t : threads) t.join();
  std::string out;
  for (const auto& [what, n] : outcomes) out += "\n    " + std::to_string(n) + " x " + what;
  return "InitUpload outcomes:" + out + "\n    " + std::to_string(still_open) + " still open when the phase ended";
}

// 48 MiB UploadChunk requests without a token, one after the other on each
// connection; on every second connection each is reset once it is sent.
std::string unauthenticated_flood(std::uint16_t port, const std::atomic<bool>& stop) {
  constexpr int kConnections = 32;
  pb::UploadChunkObj chunk;
  chunk.upload_id = "none";
  chunk.chunk_data.assign(48u << 20, 'x');
  pb::Bytes encoded;
  (void)chunk.encode(encoded);
  const pb::Bytes body = pb::transport::testing::frame(encoded);
  chunk.chunk_data.clear();
  std::mutex mutex;
  std::map<std::string, long> outcomes;
  std::vector<std::thread> threads;
  for (int c = 0; c < kConnections; ++c) {
    threads.emplace_back([&, c] {
      std::unique_ptr<H2Client> client;
      while (!stop.load()) {
        if (!client || client->closed()) {
          auto connected = H2Client::connect(port);
          if (!connected) return;
          client = std::move(*connected);
        }
        const auto id = client->start("/olv_dashboard.Dashboard/UploadChunk");
        client->send(id, body, true);
        std::string outcome;
        if (c % 2 == 1) {
          client->pump(std::chrono::seconds(60), [&] { return client->unsent(id) == 0 || client->response(id).complete(); });
          client->reset(id, 0x8);
          outcome = "reset once sent";
        } else {
          const auto& r = client->wait(id, std::chrono::seconds(60));
          outcome = r.complete() ? "status " + r.field("grpc-status").value_or("none") : "no answer";
        }
        client->forget(id);
        std::lock_guard lock(mutex);
        ++outcomes[outcome];
      }
    });
  }
  for (auto& t : threads) t.join();
  std::string out;
  for (const auto& [what, n] : outcomes) out += "\n    " + std::to_string(n) + " x " + what;
  return "48 MiB requests:" + out;
}

// One connection that takes no reply bytes asks for 40 listings of "big".
std::string silent_listings(std::uint16_t port, const std::string& token, const std::atomic<bool>& stop) {
  auto client = H2Client::connect(port, "127.0.0.1", false);
  if (!client) return "cannot connect";
  pb::ListWorkspaceFilesObj request{"big", {}, {}, true, {}, false};
  pb::Bytes body;
  (void)request.encode(body);
  auto headers = pb::transport::testing::grpc_request_headers();
  headers.emplace_back("authorization", token);
  std::vector<std::int32_t> ids;
  for (int i = 0; i < 40; ++i) {
    ids.push_back((*client)->start("/olv_dashboard.Dashboard/ListWorkspaceFiles", headers));
    (*client)->send(ids.back(), pb::transport::testing::frame(body), true);
  }
  while (!stop.load() && !(*client)->closed()) (*client)->pump(std::chrono::milliseconds(100));
  int begun = 0, ended = 0;
  for (auto id : ids) {
    const auto& r = (*client)->response(id);
    if (r.status) ++begun;
    if (r.complete()) ++ended;
  }
  return "replies begun " + std::to_string(begun) + " of 40, streams ended by the server " + std::to_string(ended);
}

// Raw frames: the client sends exactly these bytes.
void put_frame(std::string& out, std::uint8_t type, std::uint8_t flags, std::uint32_t stream, std::string_view payload) {
  const std::uint32_t n = static_cast<std::uint32_t>(payload.size());
  out += static_cast<char>(n >> 16);
  out += static_cast<char>(n >> 8);
  out += static_cast<char>(n);
  out += static_cast<char>(type);
  out += static_cast<char>(flags);
  out += static_cast<char>((stream >> 24) & 0x7F);
  out += static_cast<char>(stream >> 16);
  out += static_cast<char>(stream >> 8);
  out += static_cast<char>(stream);
  out += payload;
}

// A header field as a literal without indexing, with a literal name.
void put_literal(std::string& block, std::string_view name, std::string_view value) {
  block += '\0';
  for (std::string_view s : {name, value}) {
    block += static_cast<char>(s.size());  // every text here is shorter than 127
    block += s;
  }
}

// Login streams opened and reset at once, 1,200 to a connection (the
// HTTP/2 library ends one after 1,000 resets); answers the resets sent.
long reset_flood(std::uint16_t port, const std::atomic<bool>& stop) {
  std::string block;
  for (const auto& [n, v] : {std::pair<std::string_view, std::string_view>{":method", "POST"},
                             {":scheme", "http"},
                             {":path", "/olv_dashboard.Dashboard/Login"},
                             {":authority", "127.0.0.1"},
                             {"content-type", "application/grpc"},
                             {"te", "trailers"}}) {
    put_literal(block, n, v);
  }
  pb::Bytes login;
  (void)pb::LoginObj{std::string("victim"), std::nullopt, kPassword}.encode(login);
  const pb::Bytes framed = pb::transport::testing::frame(login);
  const std::string message(framed.begin(), framed.end());
  long resets = 0;
  while (!stop.load()) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      if (fd >= 0) ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    std::string out = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
    put_frame(out, 0x4, 0, 0, {});
    bool open = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(out.size());
    std::uint32_t stream = 1;
    char sink[64 * 1024];
    for (int batch = 0; open && batch < 12 && !stop.load(); ++batch) {
      out.clear();
      for (int i = 0; i < 100; ++i, stream += 2) {
        put_frame(out, 0x1, 0x4, stream, block);       // HEADERS, END_HEADERS
        put_frame(out, 0x0, 0x1, stream, message);     // DATA, END_STREAM
        put_frame(out, 0x3, 0, stream, std::string("\0\0\0\x08", 4));  // RST_STREAM CANCEL
      }
      open = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(out.size());
      if (open) resets += 100;
      while (open) {  // what the server sends is read and dropped
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) break;
        open = ::recv(fd, sink, sizeof sink, 0) > 0;
      }
    }
    // Until the server ends the connection (or a moment passes).
    for (int i = 0; open && i < 20; ++i) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) open = ::recv(fd, sink, sizeof sink, 0) > 0;
    }
    ::close(fd);
  }
  return resets;
}

}  // namespace

int main(int argc, char** argv) {
  olv::os::ignore_sigpipe();
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
  const std::string binary = argc > 2 ? argv[2] : OLV_DASHBOARD_DEV;
  if (seconds <= 0) die("usage: dashboard_overload_bench [seconds per phase] [server binary]");
  auto run = bench::make_dev_data(OLV_BENCH_TMP, "dashboard-overload");
  if (!run) die(run.error());
  const std::string& jwt_key = run->jwt_key;
  fill_store(run->data);
  const fs::path log = run->log();
  auto started = bench::start_dashboard_dev({}, binary, run->data, run->key_file, log);
  if (!started) die(started.error());
  olv::test::Process& server = started->process;
  const std::uint16_t port = started->port;
  const pid_t pid = server.pid();
  const std::string mallory = bench::token_for("mallory", jwt_key);
  Blackhole hole;
  {
    auto admin = H2Client::connect(port);
    if (!admin) die("cannot connect");
    pb::CreateArtifactEndpointObj endpoint;
    endpoint.workspace_id = "dead";
    endpoint.name = "never answers";
    endpoint.provider = "s3";
    endpoint.endpoint = "http://127.0.0.1:" + std::to_string(hole.port());
    endpoint.region = "us-east-1";
    endpoint.bucket = "bkt";
    endpoint.public_base_url = "http://example.com";
    endpoint.path_style = true;
    endpoint.access_key_id = "AKID";
    endpoint.secret_access_key = "secret";
    endpoint.set_active = true;
    const auto o = bench::call(**admin, "CreateArtifactEndpoint", endpoint, mallory);
    if (!o.ok) die("endpoint: " + o.failure);
    // One listing first, so the start figure holds what serving it keeps.
    const auto listed = bench::call(**admin, "ListWorkspaceFiles", pb::ListWorkspaceFilesObj{"big", {}, {}, true, {}, false},
                                    mallory);
    if (!listed.ok) die("listing: " + listed.failure);
    std::printf("the listing of \"big\": %.1f MiB\n", double(listed.reply.size()) / (1 << 20));
  }

  struct Phase {
    const char* name;
    Attack attack;
  };
  long resets = 0;
  double reset_cpu = 0;
  const std::vector<Phase> phases = {
      {"idle (peer)", [](std::uint16_t, const std::atomic<bool>& stop) {
         while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
         return std::string("no attack");
       }},
      {"blackholed endpoint", [&](std::uint16_t p, const std::atomic<bool>& stop) {
         return blackholed_uploads(p, mallory, stop);
       }},
      {"unauthenticated flood", unauthenticated_flood},
      {"zero-window reader", [&](std::uint16_t p, const std::atomic<bool>& stop) {
         return silent_listings(p, mallory, stop);
       }},
      {"reset flood", [&](std::uint16_t p, const std::atomic<bool>& stop) {
         const double cpu = bench::cpu_seconds(pid);
         resets = reset_flood(p, stop);
         reset_cpu = bench::cpu_seconds(pid) - cpu;
         return std::to_string(resets) + " Login streams reset";
       }},
  };

  Probe probe;
  probe.phases.resize(phases.size());
  std::thread prober(probe_loop, port, std::ref(probe));
  RssWatch watch(pid);
  // What the warm-up listing's making left goes back to the system first.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long start_rss = bench::proc_field(pid, "VmRSS");
  struct Result {
    std::string attack;
    long peak = 0, after = 0;
    bool back = false;
  };
  std::vector<Result> results;
  bool ended = false;
  for (std::size_t i = 0; i < phases.size() && !ended; ++i) {
    watch.take_peak();
    probe.phase = static_cast<int>(i);
    std::atomic<bool> stop{false};
    std::string attack;
    std::thread attacker([&] { attack = phases[i].attack(port, stop); });
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop = true;
    attacker.join();
    probe.phase = -1;
    // Calls the attack left running end first; memory comes back once its
    // connections have gone.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    Result r{attack, watch.take_peak()};
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      r.after = bench::proc_field(pid, "VmRSS");
    } while (r.after > start_rss + kBackWithinKib && Clock::now() < deadline);
    r.back = r.after <= start_rss + kBackWithinKib;
    results.push_back(std::move(r));
    if (server.poll()) ended = true;
  }
  probe.stop = true;
  prober.join();

  std::printf("Dashboard server under overload: %d s per phase, resident memory at the start %.0f MiB\n", seconds,
              start_rss / 1024.0);
  std::printf("%-22s %11s %11s %11s %11s %7s %10s %10s\n", "phase", "login p50", "login p99", "info p50", "info p99",
              "failed", "peak MiB", "after MiB");
  bool latency_met = true, memory_met = true;
  for (std::size_t i = 0; i < results.size(); ++i) {
    const auto& f = probe.phases[i];
    const auto& r = results[i];
    const double login99 = bench::percentile(f.login_ms, 0.99), info99 = bench::percentile(f.info_ms, 0.99);
    std::printf("%-22s %8.1f ms %8.1f ms %8.1f ms %8.1f ms %7ld %10.0f %10.0f\n", phases[i].name,
                bench::percentile(f.login_ms, 0.5), login99, bench::percentile(f.info_ms, 0.5), info99, f.failures,
                r.peak / 1024.0, r.after / 1024.0);
    std::printf("  %s\n", r.attack.c_str());
    if (!f.first_failure.empty()) std::printf("  first failed call: %s\n", f.first_failure.c_str());
    latency_met = latency_met && !f.login_ms.empty() && !f.info_ms.empty() && login99 < 1000 && info99 < 1000 &&
                  f.failures == 0;
    memory_met = memory_met && r.peak < kRssTargetKib && r.back;
  }
  if (!probe.phases.empty()) {
    const double login_idle = bench::percentile(probe.phases[0].login_ms, 0.99);
    const double info_idle = bench::percentile(probe.phases[0].info_ms, 0.99);
    for (std::size_t i = 1; i < results.size(); ++i) {
      const auto& f = probe.phases[i];
      std::printf("%-22s Login p99 %.2fx the idle server's, GetInfo p99 %.2fx\n", phases[i].name,
                  login_idle > 0 ? bench::percentile(f.login_ms, 0.99) / login_idle : 0.0,
                  info_idle > 0 ? bench::percentile(f.info_ms, 0.99) / info_idle : 0.0);
    }
  }
  if (resets > 0) {
    std::printf("reset flood: the server spent %.1f ms of processor time per 1,000 resets\n",
                1e6 * reset_cpu / double(resets));
  }
  std::printf("Login and GetInfo p99 under 1 s, no failed call: %s; peak RSS under 1 GiB and back within 200 MiB "
              "after each phase: %s; the server never ended: %s\n",
              latency_met ? "met" : "NOT MET", memory_met ? "met" : "NOT MET", ended ? "NOT MET" : "met");
  const int status = ended ? *server.poll() : server.stop(std::chrono::seconds(30));
  if (status != 0) std::printf("olv-dashboard-dev ended with status %d (log: %s)\n", status, log.c_str());
  return latency_met && memory_met && !ended && status == 0 ? 0 : 1;
}
