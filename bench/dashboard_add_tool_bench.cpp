// AddTool into one workspace: 1,000 calls over loopback, one at a time, when
// the workspace lists 100 tools and again when it lists 10,000; then, in the
// same run, AddTool's own database work (the route called in-process, after
// authentication) against the same two writes as one raw SQLite transaction
// on the same store file (insert the tool row, insert the row that lists its
// id last among the workspace's tools), the two taking turns in blocks of
// calls so that a busy machine weighs on both alike. Targets: p50 at 10,000 within 2x of
// p50 at 100; the route's store time within 3x of the raw transaction.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/local_file_db.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/role.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/server_config.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/tool.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/user.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/workspace.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/olv_dashboard_routes.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/permissions.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resources.h"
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
namespace ds = olv::dashboard_server;
using Clock = std::chrono::steady_clock;
using ds::database::RecordId;
using pb::transport::HeaderList;
using pb::transport::testing::frame;
using pb::transport::testing::H2Client;

constexpr int kCalls = 1000;

struct Figures {
  double p50 = 0, p99 = 0, per_second = 0;
  int failures = 0;
};

Figures summarise(std::vector<double> us, int failures, double seconds) {
  Figures f;
  f.failures = failures;
  f.per_second = seconds > 0 ? static_cast<double>(us.size()) / seconds : 0;
  if (us.empty()) return f;
  std::sort(us.begin(), us.end());
  f.p50 = us[us.size() / 2];
  f.p99 = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  return f;
}

// Times kCalls runs of `call` (which answers success).
Figures timed(const std::function<bool(int)>& call) {
  std::vector<double> us;
  int failures = 0;
  const auto start = Clock::now();
  for (int i = 0; i < kCalls; ++i) {
    const auto began = Clock::now();
    const bool ok = call(i);
    const double took = std::chrono::duration<double, std::micro>(Clock::now() - began).count();
    if (ok) {
      us.push_back(took);
    } else {
      ++failures;
    }
  }
  return summarise(std::move(us), failures, std::chrono::duration<double>(Clock::now() - start).count());
}

// Times kCalls runs of each of two calls, taking turns in blocks, so that
// both meet the same machine: a burst of other work weighs on both, not on
// one alone. Blocks rather than single calls: each side's connection then
// keeps its cache warm as it would alone (a write by the other connection
// makes SQLite drop it).
std::pair<Figures, Figures> timed_in_turn(const std::function<bool(int)>& first, const std::function<bool(int)>& second) {
  constexpr int kBlock = 50;
  std::vector<double> us[2];
  int failures[2] = {0, 0};
  double seconds[2] = {0, 0};
  const std::function<bool(int)>* calls[2] = {&first, &second};
  for (int start = 0; start < kCalls; start += kBlock) {
    for (int k = 0; k < 2; ++k) {
      for (int i = start; i < std::min(kCalls, start + kBlock); ++i) {
        const auto began = Clock::now();
        const bool ok = (*calls[k])(i);
        const double took = std::chrono::duration<double, std::micro>(Clock::now() - began).count();
        seconds[k] += took / 1e6;
        if (ok) {
          us[k].push_back(took);
        } else {
          ++failures[k];
        }
      }
    }
  }
  return {summarise(std::move(us[0]), failures[0], seconds[0]), summarise(std::move(us[1]), failures[1], seconds[1])};
}

pb::ToolObject tool_object(int i) {
  pb::ToolObject tool;
  tool.name = "tool " + std::to_string(i);
  tool.description = "A tool of the benchmark";
  tool.tool_type = "mcp";
  tool.config_json = R"({"command": "x"})";
  tool.timestamp_created = tool.timestamp_updated = 1;
  return tool;
}

// Lists `n` tools (records and ids) in the workspace, in one transaction.
bool fill_workspace(const ds::database::Database& db, const RecordId& workspace_id, std::size_t n) {
  auto tx = db.begin();
  if (!tx) return false;
  const auto store = tx->store();
  auto workspace = store.get<ds::objects::Workspace>(workspace_id);
  if (!workspace || !*workspace) return false;
  while ((*workspace)->tools.size() < n) {
    ds::objects::Tool t;
    t.name = "filler";
    t.tool_type = "mcp";
    t.config_json = "{}";
    auto created = store.create(t);
    if (!created) return false;
    (*workspace)->tools.push_back(*created->id);
  }
  return store.update(**workspace) && tx->commit();
}

// The same two writes as plain SQLite statements in one transaction.
class RawWrites {
 public:
  explicit RawWrites(const fs::path& file) {
    sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_busy_timeout(db_, 5000);
    sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db_, "INSERT INTO \"tool\"(key, doc) VALUES(?, ?)", -1, &insert_, nullptr);
    // The workspace's lists are kept in rows of their own: appending is one row.
    sqlite3_prepare_v2(db_,
                       "INSERT INTO \"workspace#lists\"(owner, field, pos, item) SELECT ?2, 'tools', "
                       "coalesce(max(pos) + 1, 0), ?1 FROM \"workspace#lists\" WHERE owner = ?2 AND field = 'tools'",
                       -1, &append_, nullptr);
  }
  ~RawWrites() {
    sqlite3_finalize(insert_);
    sqlite3_finalize(append_);
    sqlite3_close(db_);
  }

  bool add(const std::string& workspace_key, int i) {
    const std::string key = "raw_" + std::to_string(counter_++);
    const std::string doc = R"({"name":"tool )" + std::to_string(i) +
                            R"(","description":"A tool of the benchmark","tool_type":"mcp","config_json":"{\"command\": \"x\"}","timestamp_created":1,"timestamp_updated":1})";
    const std::string id = "tool:" + key;
    bool ok = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_bind_text(insert_, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert_, 2, doc.c_str(), -1, SQLITE_TRANSIENT);
    ok = ok && sqlite3_step(insert_) == SQLITE_DONE;
    sqlite3_reset(insert_);
    sqlite3_bind_text(append_, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(append_, 2, workspace_key.c_str(), -1, SQLITE_TRANSIENT);
    ok = ok && sqlite3_step(append_) == SQLITE_DONE && sqlite3_changes(db_) == 1;
    sqlite3_reset(append_);
    ok = ok && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!ok) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return ok;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* append_ = nullptr;
  int counter_ = 0;
};

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("olv-add-tool-bench-" + std::to_string(::getpid()));
  if (!bench::open_dashboard_store(dir)) return 1;
  const auto jwt_key = (*ds::objects::server_config())->jwt_key;
  const auto db = *ds::database::database();
  const std::uint64_t now = ds::utils::get_unix_time();

  // The user, and three workspaces it administers: one for the calls over
  // loopback, one for the route in-process, one for the raw writes.
  RecordId user;
  const std::vector<std::string> keys{"wire", "route", "raw"};
  {
    auto tx = db->begin();
    if (!tx) return 1;
    const auto store = tx->store();
    ds::objects::User u;
    u.username = "admin";
    u.email = "admin@example.com";
    u.is_activated = true;
    user = *store.create(u)->id;
    for (const auto& key : keys) {
      ds::objects::Workspace w;
      w.id = RecordId{"workspace", key};
      w.name = key;
      w.members = {user};
      w.timestamp_created = w.timestamp_updated = now;
      (void)store.create(w);
      ds::objects::Role admin;
      admin.name = "Admin";
      admin.workspace_id = *w.id;
      admin.permissions = ds::routes::permissions::all_permissions_vec();
      admin.members = {user};
      (void)store.create(admin);
    }
    if (!tx->commit()) return 1;
  }

  pb::transport::ServerOptions options;
  options.services.push_back(std::make_shared<pb::DashboardServer>(
      pb::DashboardServer(std::make_shared<ds::routes::OlvDashboardRoutes>())));
  auto listener = pb::transport::Listener::bind("127.0.0.1", 0);
  if (!listener) return 1;
  auto server = pb::transport::Server::start(std::move(*listener), std::move(options));
  if (!server) return 1;
  auto connected = H2Client::connect((*server)->port());
  if (!connected) return 1;
  HeaderList headers = pb::transport::testing::grpc_request_headers();
  headers.emplace_back("authorization", *ds::utils::sign_hs256({now, now, now + 3600, user.to_string()}, jwt_key));

  auto over_wire = [&](int i) {
    pb::Bytes body;
    (void)pb::AddToolObj{"wire", tool_object(i)}.encode(body);
    const auto id = (*connected)->start("/olv_dashboard.Dashboard/AddTool", headers);
    (*connected)->send(id, frame(body), true);
    const auto& response = (*connected)->wait(id);
    const bool ok = response.trailers == HeaderList{{"grpc-status", "0"}};
    (*connected)->forget(id);
    return ok;
  };
  auto in_process = [&](int i) { return ds::routes::add_tool(user, pb::AddToolObj{"route", tool_object(i)}).has_value(); };
  RawWrites raw(dir / "dashboard.default.sqlite3");
  auto plain = [&](int i) { return raw.add("raw", i); };

  struct Row {
    const char* what;
    Figures small, large;
  };
  std::vector<Row> rows{{"AddTool over loopback", {}, {}},
                        {"AddTool's route in-process (its store time)", {}, {}},
                        {"the two writes as one raw SQLite transaction", {}, {}}};
  for (std::size_t size : {std::size_t{100}, std::size_t{10000}}) {
    for (const auto& key : keys) {
      if (!fill_workspace(*db, RecordId{"workspace", key}, size)) {
        std::fprintf(stderr, "could not fill the workspace\n");
        return 1;
      }
    }
    auto figures = [&](std::size_t k) -> Figures& { return size == 100 ? rows[k].small : rows[k].large; };
    figures(0) = timed(over_wire);
    // The route and the raw writes take turns (calls/s then counts only each one's own time).
    std::tie(figures(1), figures(2)) = timed_in_turn(in_process, plain);
  }

  std::printf("AddTool, %d calls one at a time, at 100 and at 10,000 listed tools\n", kCalls);
  std::printf("%-46s %10s %10s %10s %10s %10s %10s %6s\n", "", "calls/s", "p50 us", "p99 us", "calls/s", "p50 us",
              "p99 us", "fails");
  std::printf("%-46s %32s %32s\n", "", "--------------- 100 ---------------", "------------- 10,000 -------------");
  int failures = 0;
  for (const auto& r : rows) {
    std::printf("%-46s %10.0f %10.0f %10.0f %10.0f %10.0f %10.0f %6d\n", r.what, r.small.per_second, r.small.p50,
                r.small.p99, r.large.per_second, r.large.p50, r.large.p99, r.small.failures + r.large.failures);
    failures += r.small.failures + r.large.failures;
  }
  const double growth = rows[0].small.p50 > 0 ? rows[0].large.p50 / rows[0].small.p50 : 0;
  std::printf("loopback p50 at 10,000 / at 100: %.2fx (target <= 2x): %s\n", growth, growth <= 2 ? "met" : "NOT MET");
  for (int large = 0; large < 2; ++large) {
    const Figures& route = large ? rows[1].large : rows[1].small;
    const Figures& peer = large ? rows[2].large : rows[2].small;
    const double ratio = peer.p50 > 0 ? route.p50 / peer.p50 : 0;
    std::printf("store time p50 / raw transaction p50 at %s: %.2fx (target <= 3x): %s\n", large ? "10,000" : "100",
                ratio, ratio <= 3 ? "met" : "NOT MET");
  }

  (*server)->stop();
  fs::remove_all(dir);
  return failures == 0 ? 0 : 1;
}
