// The dashboard database under a realistic load: 10,000 users, 1,000
// workspaces (about 20 members each) and 100,000 workspace files, then the
// reads the server runs most, each timed one by one. Prints p50/p90/p99 in
// microseconds. Usage: dashboard_db_bench [folder] (a folder given is kept
// for inspection).

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/local_file_db.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/database/query.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/user.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/workspace.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/workspace_file.h"

namespace {

using namespace olv::dashboard_server;
using namespace olv::dashboard_server::database;
using Clock = std::chrono::steady_clock;

constexpr int kUsers = 10000;
constexpr int kWorkspaces = 1000;
// Gives 10,000 * 2 / 1,000 = 20 members per workspace on average; the real counts vary because
// workspaces are drawn at random.
constexpr int kMembershipsPerUser = 2;
constexpr int kFilesPerWorkspace = 100;
constexpr int kSamples = 2000;

// Never returns, which is what lets check read the value straight after its error test.
[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "dashboard_db_bench: %s\n", message.c_str());
  std::exit(1);
}

// Unwraps a result by moving its value out, or ends the program with the database's message.
template <class T>
T check(DbResult<T> r) {
  if (!r) die(r.error().message);
  return std::move(*r);
}

// Runs `body` in transactions of `batch` calls each.
void load(const Database& db, int count, int batch, const std::function<void(const Store&, int)>& body) {
  // One commit per batch: 10,000 users in batches of 1,000 make 10 transactions, and the min below
  // cuts a last, partial batch short.
  for (int start = 0; start < count; start += batch) {
    auto tx = check(db.begin());
    const Store store = tx.store();
    for (int i = start; i < std::min(count, start + batch); ++i) body(store, i);
    if (auto r = tx.commit(); !r) die(r.error().message);
  }
}

void report(const char* name, const std::function<void(int)>& query) {
  // Both loops pass indices below kSamples, which the queries use to index `picks`.
  for (int i = 0; i < 200; ++i) query(i);  // warm the caches
  std::vector<double> us;
  us.reserve(kSamples);
  for (int i = 0; i < kSamples; ++i) {
    const auto start = Clock::now();
    query(i);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(us.begin(), us.end());
  // Rounds the position down: with 2,000 samples p50 is element 999, p90 element 1,799 and p99
  // element 1,979.
  auto at = [&](double q) { return us[static_cast<std::size_t>(q * (us.size() - 1))]; };
  std::printf("%-30s p50 %8.1f us   p90 %8.1f us   p99 %8.1f us\n", name, at(0.5), at(0.9), at(0.99));
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const fs::path folder =
      argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / ("olv-dashboard-db-bench-" + std::to_string(::getpid()));
  // Also clears a folder given on the command line, so each run loads into an empty store.
  fs::remove_all(folder);
  olv::crypto::AeadKey key{};
  // A fixed key, so a folder that was kept can be opened again with the same bytes.
  key.fill(1);
  auto db = check(open_local_file_db(folder, key));

  // The fixed seed repeats the same memberships and picks on each run. They share one sequence, so
  // an extra draw while loading would change the picks too.
  std::mt19937 rng(7);
  std::vector<RecordId> users(kUsers), workspaces(kWorkspaces);
  std::vector<std::vector<RecordId>> members(kWorkspaces);
  const auto loading = Clock::now();
  load(*db, kUsers, 1000, [&](const Store& s, int i) {
    objects::User u;
    u.timestamp_created = u.timestamp_updated = 1700000000 + i;
    u.username = "user" + std::to_string(i);
    u.full_name = "User Number " + std::to_string(i);
    u.hashed_password = "$argon2id$v=19$m=19456,t=2,p=1$c2FsdHNhbHQ$aGFzaGhhc2hoYXNoaGFzaGhhc2hoYXNoaGFzaA";
    u.email = u.username + "@example.com";
    u.is_activated = true;
    users[i] = *check(s.create(u)).id;
    // Fills the lists that the workspace load stores, so users must be loaded first. Both draws
    // may hit the same workspace, which then lists the user twice.
    for (int m = 0; m < kMembershipsPerUser; ++m) members[rng() % kWorkspaces].push_back(users[i]);
  });
  load(*db, kWorkspaces, 500, [&](const Store& s, int i) {
    objects::Workspace w;
    w.timestamp_created = w.timestamp_updated = 1700000000 + i;
    w.name = "Workspace " + std::to_string(i);
    // These are ids only; no tool records are created for them.
    for (int t = 0; t < 7; ++t) w.tools.push_back(RecordId{"tool", "t" + std::to_string(i) + "_" + std::to_string(t)});
    w.members = members[i];
    workspaces[i] = *check(s.create(w)).id;
  });
  load(*db, kWorkspaces * kFilesPerWorkspace, 5000, [&](const Store& s, int i) {
    // File 12,345 is number 45 of workspace 123, with the path /folder5/file45.txt.
    const int w = i / kFilesPerWorkspace, n = i % kFilesPerWorkspace;
    objects::WorkspaceFile f;
    f.workspace_id = workspaces[w];
    // The last digit of `n` picks the folder, so each workspace has ten folders of ten files.
    f.path = "/folder" + std::to_string(n % 10) + "/file" + std::to_string(n) + ".txt";
    f.name = "file" + std::to_string(n) + ".txt";
    f.kind = "file";
    f.owner_user_id = users[static_cast<std::size_t>(i) % users.size()];
    f.artifact_id = RecordId{"artifact", "a" + std::to_string(i)};
    f.content_type = "text/plain";
    f.file_size = 1000 + n;
    f.timestamp_created = f.timestamp_updated = 1700000000 + i;
    check(s.create(f));
  });
  std::printf("loaded %d users, %d workspaces, %d files in %.1f s\n", kUsers, kWorkspaces,
              kWorkspaces * kFilesPerWorkspace,
              std::chrono::duration<double>(Clock::now() - loading).count());

  const Store store = db->store();
  std::vector<int> picks(kSamples + 200);
  // Drawn before timing starts, so random number generation stays out of the samples.
  for (int& p : picks) p = static_cast<int>(rng() % kUsers);
  // Sums what the queries return, so their results are used and the printed total shows that
  // records were really read.
  std::size_t found = 0;

  report("user by id", [&](int i) { found += check(store.get<objects::User>(users[picks[i]])).has_value(); });
  report("workspaces by member", [&](int i) {
    found += check(store.select<objects::Workspace>({has_member("members", users[picks[i]])})).size();
  });
  report("files by path prefix", [&](int i) {
    // A pick of 4,321 gives workspace 321 and the prefix /folder1/, which matches ten files.
    const RecordId& w = workspaces[picks[i] % kWorkspaces];
    const std::string prefix = "/folder" + std::to_string(picks[i] % 10) + "/";
    found += check(store.select<objects::WorkspaceFile>(
                       {refers_to("workspace_id", w) && text_starts_with("path", prefix), {ascending("path")}}))
                 .size();
  });
  std::printf("(%zu records read)\n", found);
  // Lets go of the database before its folder may be removed.
  db.reset();
  if (argc <= 1) fs::remove_all(folder);
  return 0;
}
