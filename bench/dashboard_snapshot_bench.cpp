// The resource snapshot of a large dashboard (50 workspaces of 10 groups,
// 2,000 models, agents, tools and servers): our conversion into the views plus
// their JSON text as the synchronisation commands answer it (written straight
// from the views into a text leaf, then the answer's text), against
// libprotobuf's JSON printing of the same reply, decoded from the same bytes,
// in the same run. Target: at most 2 times libprotobuf's time.
#include <google/protobuf/util/json_util.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "olv-objects/src/model_binary.h"
#include "olv_dashboard/proto/messages.h"
#include "olv_dashboard_ref.pb.h"
#include "platform/json/write.h"
#include "src/high_level_objects/convert.h"
#include "src/high_level_objects/views_text.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWorkspaces = 50;
constexpr int kGroups = 10;
constexpr int kEach = 2000;
constexpr int kRounds = 5;

template <class F>
double best_seconds(F&& f) {
  double best = 1e9;
  for (int i = 0; i < kRounds; ++i) {
    const auto began = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - began).count());
  }
  return best;
}

std::string id(const char* kind, int i) { return std::string(kind) + std::to_string(i); }

olv_dashboard::GetAvailableResourcesReply large_reply() {
  using namespace olv_dashboard;
  GetAvailableResourcesReply r;
  const std::string text(480, 'd');
  olv::objects::ModelDownloadEntry entry{olv::objects::LocalFile{"/models/m.gguf", std::nullopt}};
  const Bytes entry_bytes = *olv::objects::encode_binary(entry);
  for (int i = 0; i < kEach; ++i) {
    r.model_id_mapping[id("m", i)] = ModelObject{"Model " + std::to_string(i), {"chatLlm"}, entry_bytes,
                                                 R"({"temperature":0.7,"ctx":8192})", "local", "medium"};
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
      const int n = w * per + k;
      ws.models.push_back(id("m", n));
      ws.agents.push_back(id("a", n));
      ws.tools.push_back(id("t", n));
      ws.servers.push_back(id("s", n));
    }
    for (int u = 0; u < 4; ++u) ws.members.push_back(id("u", (w * 4 + u) % 200));
    ws.current_user_permissions = {"invite_users", "manage_models"};
    for (int g = 0; g < kGroups; ++g) {
      Group gr{.id = id("g", w * kGroups + g), .name = "Group"};
      for (int k = 0; k < 4; ++k) {
        const int n = w * per + g * 4 + k;
        gr.models.push_back(id("m", n));
        gr.agents.push_back(id("a", n));
        gr.tools.push_back(id("t", n));
      }
      gr.members = {ws.members[0]};
      ws.groups.push_back(std::move(gr));
    }
    r.workspaces.push_back(std::move(ws));
  }
  return r;
}

}  // namespace

int main() {
  const auto ours = large_reply();
  olv_dashboard::Bytes wire;
  (void)ours.encode(wire);
  olv_dashboard_ref::GetAvailableResourcesReply theirs;
  if (!theirs.ParseFromArray(wire.data(), static_cast<int>(wire.size()))) {
    std::fprintf(stderr, "libprotobuf could not read the reply\n");
    return 1;
  }

  std::size_t our_bytes = 0, their_bytes = 0;
  bool failed = false;
  const double our_time = best_seconds([&] {
    auto views = olv::high_level_objects::to_high_level(ours);
    if (!views) {
      failed = true;
      return;
    }
    our_bytes = olv::json::dump(olv::json::raw_text(olv::high_level_objects::to_text(*views))).size();
  });
  if (failed) {
    std::fprintf(stderr, "conversion failed\n");
    return 1;
  }
  google::protobuf::util::JsonPrintOptions options;
  options.always_print_primitive_fields = true;
  const double their_time = best_seconds([&] {
    std::string out;
    (void)google::protobuf::util::MessageToJsonString(theirs, &out, options);
    their_bytes = out.size();
  });
  std::printf("resource snapshot of %zu bytes on the wire (best of %d)\n", wire.size(), kRounds);
  std::printf("  ours (views + text): %8.1f ms  (%zu bytes)\n", our_time * 1e3, our_bytes);
  std::printf("  libprotobuf JSON:    %8.1f ms  (%zu bytes)\n", their_time * 1e3, their_bytes);
  std::printf("  ratio:               %8.2fx (target <= 2)\n", our_time / their_time);
  return 0;
}
