// The resource snapshot of a large dashboard (50 workspaces of 10 groups,
// 2,000 models, agents, tools and servers): our conversion into the views plus
// their JSON text as the synchronisation commands answer it (written straight
// from the views into a text leaf, then the answer's text), against
// libprotobuf's JSON printing of the same reply, decoded from the same bytes,
// in the same run. Target: at most 2 times libprotobuf's time.
//
// Then the server's side of it: the snapshot the dashboard server computes
// for the manager of a workspace of 10,000, 20,000 and 40,000 groups, all of
// which list the manager, read from a store file in-process. Target: linear
// growth, the time at 40,000 groups at most 6 times that at 10,000 (4 when
// exactly linear, 16 when quadratic; the margin is the cache's).
#include <google/protobuf/util/json_util.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/dashboard_bench_store.h"
#include "olv-objects/src/model_binary.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/database/database.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/group.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/role.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/user.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/workspace.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/permissions.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspaces.h"
#include "olv_dashboard/proto/messages.h"
#include "olv_dashboard_ref.pb.h"
#include "platform/json/write.h"
#include "src/high_level_objects/convert.h"
#include "src/high_level_objects/views_text.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWorkspaces = 50;
constexpr int kGroups = 10;
// Must stay a multiple of kWorkspaces, or the division in large_reply leaves the last items in no
// workspace. Now each workspace gets 2000 / 50 = 40 of each kind, exactly what its 10 groups of 4
// use up.
constexpr int kEach = 2000;
constexpr int kRounds = 5;

template <class F>
double best_seconds(F&& f) {
  // Starts above any real duration, so the first round always replaces it. f runs kRounds times,
  // so whatever it writes to captured variables has to survive being repeated.
  double best = 1e9;
  for (int i = 0; i < kRounds; ++i) {
    const auto began = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - began).count());
  }
  return best;
}

// Joins without a separator, so id("m", 12) is m12. It also builds the user names and the local
// part of the email addresses.
std::string id(const char* kind, int i) { return std::string(kind) + std::to_string(i); }

olv_dashboard::GetAvailableResourcesReply large_reply() {
  using namespace olv_dashboard;
  GetAvailableResourcesReply r;
  // Makes up the bulk of the reply: each agent carries it twice, each tool and each server once.
  const std::string text(480, 'd');
  olv::objects::ModelDownloadEntry entry{olv::objects::LocalFile{"/models/m.gguf", std::nullopt}};
  // Encoded once, and the same bytes are then copied into every model. The dereference relies on
  // the encoding succeeding.
  const Bytes entry_bytes = *olv::objects::encode_binary(entry);
  for (int i = 0; i < kEach; ++i) {
    r.model_id_mapping[id("m", i)] = ModelObject{"Model " + std::to_string(i), {"chatLlm"}, entry_bytes,
                                                 R"({"temperature":0.7,"ctx":8192})", "local", "medium"};
    // Agent i lists tools i and i + 1, so neighbouring agents share a tool. The last one names
    // t2000, while the tool mapping ends at t1999.
    r.agent_id_mapping[id("a", i)] =
        AgentObject{"Agent " + std::to_string(i), text, text, 5, 1700000000, 1700000100, {id("t", i), id("t", i + 1)}};
    r.tool_id_mapping[id("t", i)] =
        ToolObject{"Tool " + std::to_string(i), text, "web", R"({"url":"https://example.com/x"})", 1700000000, 1};
    r.server_id_mapping[id("s", i)] =
        ServerObject{"Server " + std::to_string(i), "https://srv.example/" + std::to_string(i), "sk-" + text, 1, 2};
  }
  for (int u = 0; u < 200; ++u)
    r.member_id_mapping[id("u", u)] = Member{id("u", u), id("user", u), "Full Name", id("user", u) + "@example.com"};
  const int per = kEach / kWorkspaces;
  for (int w = 0; w < kWorkspaces; ++w) {
    Workspace ws{.id = id("w", w), .name = "Workspace " + std::to_string(w)};
    for (int k = 0; k < per; ++k) {
      // Numbers run on across workspaces, so no item is in two of them: workspace 3 with k = 5
      // takes number 125.
      const int n = w * per + k;
      ws.models.push_back(id("m", n));
      ws.agents.push_back(id("a", n));
      ws.tools.push_back(id("t", n));
      ws.servers.push_back(id("s", n));
    }
    // Four users each for 50 workspaces use up the 200 members exactly, so no two workspaces share
    // one.
    for (int u = 0; u < 4; ++u) ws.members.push_back(id("u", (w * 4 + u) % 200));
    ws.current_user_permissions = {"invite_users", "manage_models"};
    for (int g = 0; g < kGroups; ++g) {
      Group gr{.id = id("g", w * kGroups + g), .name = "Group"};
      for (int k = 0; k < 4; ++k) {
        // Splits the workspace's own items among its groups: workspace 3, group 2, k = 1 gives 120
        // + 8 + 1 = 129, inside its range of 120 to 159. This holds only while kGroups * 4 does
        // not exceed per; beyond that, groups would name items of the next workspace.
        const int n = w * per + g * 4 + k;
        gr.models.push_back(id("m", n));
        gr.agents.push_back(id("a", n));
        gr.tools.push_back(id("t", n));
      }
      // Relies on the workspace's members having been filled above, as it copies the first of
      // them.
      gr.members = {ws.members[0]};
      ws.groups.push_back(std::move(gr));
    }
    r.workspaces.push_back(std::move(ws));
  }
  return r;
}

namespace ds = olv::dashboard_server;

// One workspace of `groups` groups per size, each managed by a user of its
// own who is in every group; answers the managers, or none on failure.
std::optional<std::vector<ds::database::RecordId>> groups_store(const std::vector<int>& sizes) {
  // Uses the store of this process, so open_dashboard_store has to run first.
  const auto db = ds::database::database();
  if (!db) return std::nullopt;
  // A single transaction covers all 70,000 groups, which avoids a commit for every record.
  auto tx = (*db)->begin();
  if (!tx) return std::nullopt;
  const auto store = tx->store();
  std::vector<ds::database::RecordId> managers;
  for (const int groups : sizes) {
    ds::objects::User user;
    user.username = "manager" + std::to_string(groups);
    user.email = user.username + "@example.com";
    user.is_activated = true;
    auto created = store.create(user);
    if (!created) return std::nullopt;
    const auto manager = *created->id;
    ds::objects::Workspace workspace;
    // The size is part of both the workspace id and the user name, so the sizes must all differ.
    workspace.id = ds::database::RecordId{"workspace", "w" + std::to_string(groups)};
    workspace.name = "Groups " + std::to_string(groups);
    workspace.members = {manager};
    if (!store.create(workspace)) return std::nullopt;
    ds::objects::Role admin;
    admin.name = "Admin";
    admin.workspace_id = *workspace.id;
    admin.permissions = ds::routes::permissions::all_permissions_vec();
    // The user gets all permissions through this role and, below, membership of each group, so the
    // snapshot has to deal with every group both as managed and as joined.
    admin.members = {manager};
    if (!store.create(admin)) return std::nullopt;
    for (int g = 0; g < groups; ++g) {
      ds::objects::Group group;
      group.name = "group" + std::to_string(g);
      group.workspace_id = *workspace.id;
      group.members = {manager};
      if (!store.create(group)) return std::nullopt;
    }
    // Keeps the order of sizes: the caller pairs managers[i] with sizes[i].
    managers.push_back(manager);
  }
  if (!tx->commit()) return std::nullopt;
  return managers;
}

// The server's snapshot at each size; false when one fails.
bool server_snapshot_growth() {
  // Must be in ascending order, since the growth is the last time divided by the first.
  const std::vector<int> sizes{10000, 20000, 40000};
  const auto dir = std::filesystem::temp_directory_path() / ("olv-snapshot-bench-" + std::to_string(::getpid()));
  if (!bench::open_dashboard_store(dir)) return false;
  const auto managers = groups_store(sizes);
  if (!managers) {
    std::fprintf(stderr, "could not write the groups\n");
    return false;
  }
  std::vector<double> times;
  bool ok = true;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    times.push_back(best_seconds([&] {
      // Calls the route's function directly, so neither transport nor encoding is part of the
      // time. The check makes sure a fast answer is also a full one: one workspace with all of its
      // groups. One bad round is enough to fail, as ok is never set back.
      auto snapshot = ds::routes::get_available_resources((*managers)[i]);
      if (!snapshot || snapshot->workspaces.size() != 1 ||
          snapshot->workspaces[0].groups.size() != static_cast<std::size_t>(sizes[i])) {
        ok = false;
      }
    }));
  }
  // Comes before the test of ok, so the store is removed after a failed snapshot as well.
  std::filesystem::remove_all(dir);
  if (!ok) {
    std::fprintf(stderr, "a server snapshot failed\n");
    return false;
  }
  std::printf("server snapshot of a manager in every group of the workspace (best of %d)\n", kRounds);
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    std::printf("  %6d groups:         %8.1f ms\n", sizes[i], times[i] * 1e3);
  }
  // For example, 50 ms at 10,000 groups and 200 ms at 40,000 give 4.00x. A result above 6 is
  // printed as not met but does not make the function return false.
  const double growth = times.back() / times.front();
  std::printf("  40,000 / 10,000:     %8.2fx (target <= 6, linear = 4): %s\n", growth,
              growth <= 6 ? "met" : "NOT MET");
  return true;
}

}  // namespace

int main() {
  const auto ours = large_reply();
  olv_dashboard::Bytes wire;
  (void)ours.encode(wire);
  olv_dashboard_ref::GetAvailableResourcesReply theirs;
  // Filling their message from our bytes gives both sides the same data and checks that
  // libprotobuf accepts our encoding.
  if (!theirs.ParseFromArray(wire.data(), static_cast<int>(wire.size()))) {
    std::fprintf(stderr, "libprotobuf could not read the reply\n");
    return 1;
  }

  std::size_t our_bytes = 0, their_bytes = 0;
  // The timed function returns nothing, so it reports a failed conversion through this flag. Its
  // time would be meaningless then, and main stops before printing it.
  bool failed = false;
  const double our_time = best_seconds([&] {
    auto views = olv::high_level_objects::to_high_level(ours);
    if (!views) {
      failed = true;
      return;
    }
    // Ends at the finished answer's text, so building the views, writing them and the final dump
    // are all timed.
    our_bytes = olv::json::dump(olv::json::raw_text(olv::high_level_objects::to_text(*views))).size();
  });
  if (failed) {
    std::fprintf(stderr, "conversion failed\n");
    return 1;
  }
  google::protobuf::util::JsonPrintOptions options;
  // libprotobuf otherwise leaves out fields that hold their default value, such as false flags and
  // empty lists. Printing them brings its output closer to a full listing.
  options.always_print_primitive_fields = true;
  const double their_time = best_seconds([&] {
    std::string out;
    (void)google::protobuf::util::MessageToJsonString(theirs, &out, options);
    their_bytes = out.size();
  });
  std::printf("resource snapshot of %zu bytes on the wire (best of %d)\n", wire.size(), kRounds);
  std::printf("  ours (views + text): %8.1f ms  (%zu bytes)\n", our_time * 1e3, our_bytes);
  // The byte counts are shown next to the times because the two texts need not be equally long,
  // and the ratio does not correct for that.
  std::printf("  libprotobuf JSON:    %8.1f ms  (%zu bytes)\n", their_time * 1e3, their_bytes);
  std::printf("  ratio:               %8.2fx (target <= 2)\n", our_time / their_time);
  // The ratio above has no effect on the exit status; a server part that could not be completed
  // does.
  return server_snapshot_growth() ? 0 : 1;
}
