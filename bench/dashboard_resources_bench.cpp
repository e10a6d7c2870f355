// The resource snapshot (GetAvailableResources) of one large workspace: 500
// members, 50 groups, 300 resources (100 models, 100 tools, 50 agents, 50
// extensions) and 100 invitations, served in-process over loopback to the
// workspace's manager and to a plain member, one call at a time; then, in
// the same run, the reads the manager's snapshot makes as plain SQLite
// statements on the same store file (rows read as text, nothing decoded).
// Target: the manager's snapshot within 5x those reads and under 25 ms p50.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/local_file_db.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/agent.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/extension.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/group.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/model.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/pending_invite.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/role.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/server_config.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/tool.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/user.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/workspace.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/olv_dashboard_routes.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/permissions.h"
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

// Shared by the calls over loopback and the plain reads, so their percentiles rest on equally many
// samples when no call fails.
constexpr int kCalls = 200;

// Times are in microseconds. Both stay zero when there was nothing to measure, so read them
// together with the failure count.
struct Figures {
  double p50 = 0, p99 = 0;
  int failures = 0;
};

// Takes the samples by value because sorting reorders them; callers move theirs in.
Figures summarise(std::vector<double> us, int failures) {
  Figures f;
  f.failures = failures;
  // Without this the index size() - 1 below would wrap around and read outside the vector.
  if (us.empty()) return f;
  std::sort(us.begin(), us.end());
  f.p50 = us[us.size() / 2];
  // With 200 samples the index is 198, the second largest; with a single sample it is 0.
  f.p99 = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  return f;
}

// kCalls snapshots, one at a time, after 20 to warm up.
Figures snapshots(std::uint16_t port, const std::string& token) {
  auto connected = H2Client::connect(port);
  // A failed connection counts as if every call had failed, which makes the exit status of main
  // nonzero.
  if (!connected) return {0, 0, kCalls};
  HeaderList headers = pb::transport::testing::grpc_request_headers();
  headers.emplace_back("authorization", token);
  pb::Bytes body;
  (void)pb::GetAvailableResourcesObj{}.encode(body);
  // The request is encoded and framed once, outside the loop, so the timings leave that work out.
  const pb::Bytes framed = frame(body);
  std::vector<double> us;
  int failures = 0;
  for (int i = 0; i < kCalls + 20; ++i) {
    // The measured span runs from opening the stream until wait returns. The reply's body is not
    // decoded, so the client's decoding cost is absent from the figures.
    const auto began = Clock::now();
    const auto id = (*connected)->start("/olv_dashboard.Dashboard/GetAvailableResources", headers);
    (*connected)->send(id, framed, true);
    const auto& response = (*connected)->wait(id);
    const double took = std::chrono::duration<double, std::micro>(Clock::now() - began).count();
    // The trailers must be exactly this one pair; an additional trailer would count as a failure
    // too. The check comes after the clock is read, and before forget(id) because response is a
    // reference obtained from the client.
    const bool ok = response.trailers == HeaderList{{"grpc-status", "0"}};
    (*connected)->forget(id);
    // Warm-up calls are left out entirely: neither their times nor their failures are recorded.
    if (i < 20) continue;
    if (ok) {
      us.push_back(took);
    } else {
      ++failures;
    }
  }
  return summarise(std::move(us), failures);
}

// The same reads as the manager's snapshot, as plain statements on the file.
class PlainReads {
 public:
  explicit PlainReads(const fs::path& file) {
    // Opened read-only and without the create flag, so a wrong path cannot leave an empty database
    // behind.
    sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr);
  }
  // SQLite refuses to close a connection that still has open statements, so run has to finalize
  // each one it prepares. Closing a null handle does nothing.
  ~PlainReads() { sqlite3_close(db_); }

  // Runs one statement with text parameters, touching every row's text.
  std::size_t run(const char* sql, const std::vector<std::string>& params) {
    sqlite3_stmt* st = nullptr;
    // A statement that cannot be prepared is reported and adds 0 bytes; the caller carries on with
    // the next one.
    if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "%s: %s\n", sql, sqlite3_errmsg(db_));
      return 0;
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
      // SQLite numbers parameters from 1, hence i + 1. The length -1 means up to the terminating
      // zero, and SQLITE_TRANSIENT makes SQLite take its own copy of the text.
      sqlite3_bind_text(st, static_cast<int>(i + 1), params[i].c_str(), -1, SQLITE_TRANSIENT);
    }
    // Counts column 0 only. Asking for its size makes SQLite fetch the value, so the rows are
    // really read and not just stepped over.
    std::size_t bytes = 0;
    while (sqlite3_step(st) == SQLITE_ROW) bytes += static_cast<std::size_t>(sqlite3_column_bytes(st, 0));
    sqlite3_finalize(st);
    return bytes;
  }

  // Takes user and workspace as full ids in the form table:key and returns the bytes read by all
  // statements together. The email must be in lower case, as it is compared with a lowered column.
  // id_lists holds JSON arrays of keys in the order of kByIds.
  std::size_t snapshot(const std::string& user, const std::string& email, const std::string& workspace,
                       const std::vector<std::string>& id_lists) {
    std::size_t n = 0;
    // Cuts off the five characters of "user:", because the key column holds the bare key.
    n += run("SELECT doc FROM \"user\" WHERE key = ?", {user.substr(5)});
    n += run("SELECT doc FROM \"group\" WHERE EXISTS (SELECT 1 FROM json_each(doc, '$.members') WHERE value = ?)",
             {user});
    // Finds no row with this data, as the invitations go to guest addresses and set no user, but
    // SQLite still has to search the table.
    n += run("SELECT doc FROM \"pending_invite\" WHERE lower(json_extract(doc, '$.email')) = ? OR "
             "json_extract(doc, '$.user') = ?",
             {email, user});
    n += run("SELECT doc FROM \"workspace\" WHERE EXISTS (SELECT 1 FROM json_each(doc, '$.members') WHERE value = ?)",
             {user});
    // Its models, agents, tools, extensions and servers, kept in rows of their own.
    n += run("SELECT item, field FROM \"workspace#lists\" WHERE owner = ? ORDER BY field, pos",
             {workspace.substr(workspace.find(':') + 1)});
    n += run("SELECT doc FROM \"role\" WHERE json_extract(doc, '$.workspace_id') = ?", {workspace});
    n += run("SELECT doc FROM \"group\" WHERE json_extract(doc, '$.workspace_id') = ?", {workspace});
    n += run("SELECT doc FROM \"pending_invite\" WHERE json_extract(doc, '$.workspace_id') = ?", {workspace});
    // The order is users, models, agents, tools, extensions, servers, and main must build its
    // lists in the same one. json_each turns the bound array into rows, so one statement serves
    // any number of keys, and an empty array selects nothing.
    static const char* kByIds[] = {
        "SELECT doc FROM \"user\" WHERE key IN (SELECT value FROM json_each(?))",
        "SELECT doc FROM \"model\" WHERE key IN (SELECT value FROM json_each(?))",
        "SELECT doc FROM \"agent\" WHERE key IN (SELECT value FROM json_each(?))",
        "SELECT doc FROM \"tool\" WHERE key IN (SELECT value FROM json_each(?))",
        "SELECT doc FROM \"extension\" WHERE key IN (SELECT value FROM json_each(?))",
        "SELECT doc FROM \"server\" WHERE key IN (SELECT value FROM json_each(?))",
    };
    // The list's position picks the statement, so there must be no more than six lists.
    for (std::size_t i = 0; i < id_lists.size(); ++i) n += run(kByIds[i], {id_lists[i]});
    return n;
  }

 private:
  sqlite3* db_ = nullptr;
};

// Two keys a and b become ["a","b"], and no ids become []. Keys are inserted without escaping, so
// they must not contain quotes, backslashes or control characters.
std::string json_keys(const std::vector<RecordId>& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? ",\"" : "\"") + ids[i].key + "\"";
  return out + "]";
}

}  // namespace

int main() {
  // The process id in the name keeps simultaneous runs out of each other's store.
  const fs::path dir = fs::temp_directory_path() / ("olv-resources-bench-" + std::to_string(::getpid()));
  if (!bench::open_dashboard_store(dir, [](ds::objects::ServerConfig& config) {
        config.public_model_base_url = "https://models.example/models/";
      })) {
    return 1;
  }
  // Tokens are signed with the key from this store's own configuration, the store that the server
  // in this process works on.
  const auto jwt_key = (*ds::objects::server_config())->jwt_key;
  const auto db = *ds::database::database();
  const std::uint64_t now = ds::utils::get_unix_time();

  // The workspace, written in one transaction.
  std::vector<RecordId> users, models, tools, agents, extensions;
  // The id is fixed in advance, so that the role, groups and invitations can refer to the
  // workspace, and the plain reads can look it up.
  RecordId workspace_id{"workspace", "bench"};
  {
    auto tx = db->begin();
    if (!tx) return 1;
    const auto store = tx->store();
    // Unwraps the result and then its id, so it may only be given a creation that succeeded.
    auto made = [](auto created) { return *created->id; };
    for (int i = 0; i < 500; ++i) {
      ds::objects::User u;
      u.username = "user" + std::to_string(i);
      u.full_name = "User " + std::to_string(i);
      u.email = u.username + "@example.com";
      // The run signs its own tokens and never logs in with a password.
      u.hashed_password = "$argon2id$v=19$m=19456,t=2,p=1$c2FsdHNhbHRzYWx0$aGFzaGhhc2hoYXNoaGFzaGhhc2hoYXNoaGFzaA";
      u.is_activated = true;
      users.push_back(made(store.create(u)));
    }
    for (int i = 0; i < 100; ++i) {
      ds::objects::Model m;
      m.name = "model" + std::to_string(i);
      m.model_type = {ds::objects::ModelType::ChatLlm};
      // The index is spliced into the middle of the JSON text, so model 7 gets a file name of
      // m7.gguf.
      m.entry = ds::database::Value::parse(R"({"normalHttp": {"url": "https://h.example/m)" + std::to_string(i) +
                                           R"(.gguf", "outputFile": "m.gguf", "autoDownload": true, "mmprojPath": null}})");
      m.extra_settings = ds::database::Value::parse(R"({"temperature": 0.7, "context": 4096})");
      models.push_back(made(store.create(m)));
      ds::objects::Tool t;
      t.name = "tool" + std::to_string(i);
      t.description = "A tool of the benchmark";
      t.tool_type = "mcp";
      t.config_json = R"({"command": "x"})";
      tools.push_back(made(store.create(t)));
    }
    for (int i = 0; i < 50; ++i) {
      ds::objects::Agent a;
      a.name = "agent" + std::to_string(i);
      a.instructions = "Be helpful.";
      agents.push_back(made(store.create(a)));
      ds::objects::Extension e;
      e.name = "extension" + std::to_string(i);
      e.extension_id = "ext" + std::to_string(i);
      e.manifest_json = "{}";
      extensions.push_back(made(store.create(e)));
    }
    // Created after its users, models, tools, agents and extensions, because it lists their ids
    // and those are known only once each record has been created.
    ds::objects::Workspace w;
    w.id = workspace_id;
    w.name = "Bench";
    w.members = users;
    w.models = models;
    w.tools = tools;
    w.agents = agents;
    w.extensions = extensions;
    w.timestamp_created = w.timestamp_updated = now;
    (void)store.create(w);
    ds::objects::Role admin;
    admin.name = "Admin";
    admin.workspace_id = workspace_id;
    admin.permissions = ds::routes::permissions::all_permissions_vec();
    // This role is what makes users[0] the manager. users[1], measured as the plain member, is in
    // the workspace's member list but holds no role.
    admin.members = {users[0]};
    (void)store.create(admin);
    for (int g = 0; g < 50; ++g) {
      ds::objects::Group group;
      group.name = "group" + std::to_string(g);
      group.workspace_id = workspace_id;
      // Adding 1 after the modulo skips users[0], so the manager is in no group. The 500 places go
      // round 499 users: group 49 with k = 9 gives 499 % 499 = 0 and so users[1] again, who is
      // thus in groups 0 and 49 while the others are in one.
      for (int k = 0; k < 10; ++k) group.members.push_back(users[1 + (g * 10 + k) % 499]);
      for (int k = 0; k < 2; ++k) {
        // g * 2 + k runs from 0 to 99, so each model and each tool belongs to exactly one group.
        group.models.push_back(models[(g * 2 + k) % 100]);
        group.tools.push_back(tools[(g * 2 + k) % 100]);
      }
      group.agents.push_back(agents[g]);
      group.extensions.push_back(extensions[g]);
      (void)store.create(group);
    }
    for (int i = 0; i < 100; ++i) {
      ds::objects::PendingInvite invite;
      invite.workspace_id = workspace_id;
      invite.email = "guest" + std::to_string(i) + "@example.org";
      invite.timestamp_created = invite.timestamp_updated = now;
      (void)store.create(invite);
    }
    // Has to come before the measurements: the plain reads use a connection of their own, which
    // sees only committed rows.
    if (!tx->commit()) return 1;
  }

  pb::transport::ServerOptions options;
  options.services.push_back(std::make_shared<pb::DashboardServer>(
      pb::DashboardServer(std::make_shared<ds::routes::OlvDashboardRoutes>())));
  // Port 0 lets the system choose a free port, which is read back from the started server below.
  auto listener = pb::transport::Listener::bind("127.0.0.1", 0);
  if (!listener) return 1;
  auto server = pb::transport::Server::start(std::move(*listener), std::move(options));
  if (!server) return 1;
  const std::uint16_t port = (*server)->port();
  auto token = [&](const RecordId& user) {
    return *ds::utils::sign_hs256({now, now, now + 3600, user.to_string()}, jwt_key);
  };
  // The two runs follow one another, each on its own connection, so neither loads the server while
  // the other is being timed.
  const Figures manager = snapshots(port, token(users[0]));
  const Figures member = snapshots(port, token(users[1]));

  // The same reads as plain statements (the manager's case).
  PlainReads plain(dir / "dashboard.default.sqlite3");
  // Stays empty because the store has no servers. Its list becomes [], and the sixth statement
  // still runs, as the by-id reads expect a list per table.
  std::vector<RecordId> servers;
  const std::vector<std::string> id_lists{json_keys(users), json_keys(models), json_keys(agents), json_keys(tools),
                                          json_keys(extensions), json_keys(servers)};
  std::vector<double> us;
  std::size_t bytes = 0;
  for (int i = 0; i < kCalls + 20; ++i) {
    const auto began = Clock::now();
    // The arguments describe users[0], the same user as in the manager's run. bytes is overwritten
    // each round, so the check after the loop looks at the last one.
    bytes = plain.snapshot(users[0].to_string(), "user0@example.com", workspace_id.to_string(), id_lists);
    if (i >= 20) us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - began).count());
  }
  // Plain reads have no status per call; a last round that read nothing at all counts as one
  // failure.
  const Figures reads = summarise(std::move(us), bytes == 0 ? 1 : 0);

  std::printf("GetAvailableResources, 500 members, 50 groups, 300 resources, 100 invitations; %d calls each\n", kCalls);
  std::printf("%-46s %10s %10s %9s\n", "", "p50 us", "p99 us", "failures");
  std::printf("%-46s %10.0f %10.0f %9d\n", "snapshot over loopback, manager", manager.p50, manager.p99, manager.failures);
  std::printf("%-46s %10.0f %10.0f %9d\n", "snapshot over loopback, plain member", member.p50, member.p99,
              member.failures);
  std::printf("%-46s %10.0f %10.0f %9d\n", "the manager's reads as plain SQLite statements", reads.p50, reads.p99,
              reads.failures);
  // With manager at 12000 us and the reads at 4000 us this is 3.00x. The test avoids dividing by
  // zero when there is no plain figure.
  const double ratio = reads.p50 > 0 ? manager.p50 / reads.p50 : 0;
  std::printf("manager snapshot p50 / plain reads p50: %.2fx (target <= 5x): %s\n", ratio, ratio <= 5 ? "met" : "NOT MET");
  // The figures are in microseconds, so the limit of 25 ms is written as 25000.
  std::printf("manager snapshot p50 %.1f ms (target < 25 ms): %s\n", manager.p50 / 1000,
              manager.p50 < 25000 ? "met" : "NOT MET");

  (*server)->stop();
  // Removed only after the server has stopped. The plain connection is still open here, which
  // POSIX systems allow for a deleted file.
  fs::remove_all(dir);
  // Only failures decide the exit status; a missed target is printed but still exits with 0.
  return manager.failures + member.failures + reads.failures == 0 ? 0 : 1;
}
