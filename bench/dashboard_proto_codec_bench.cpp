// Encodes and decodes one GetAvailableResourcesReply holding 1,000
// workspaces, models and members with our generated codec and with
// libprotobuf's generated code for the same definition, and prints MB/s.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "olv_dashboard/proto/messages.h"
#include "olv_dashboard_ref.pb.h"

namespace {

using Clock = std::chrono::steady_clock;

// Everything derives from the loop index, so two calls with the same n build equal replies. Lists
// reach a little past the mappings: with n = 1000 the last workspace names user:1001001, while
// member_id_mapping ends at user:1000999. The benchmark only encodes and decodes ids as strings
// and never looks them up.
olv_dashboard::GetAvailableResourcesReply make_reply(int n) {
  using namespace olv_dashboard;
  GetAvailableResourcesReply r;
  // Adding 1000000 keeps the number at seven digits for every i below 9,000,000, so the ids of one
  // table all have the same length, e.g. user:1000007 for i = 7.
  auto id = [](const char* table, int i) { return std::string(table) + ":" + std::to_string(1000000 + i); };
  for (int i = 0; i < n; ++i) {
    // This reference stays valid for the whole pass, because the next workspace is appended only
    // after this one is filled.
    Workspace& w = r.workspaces.emplace_back();
    w.id = id("workspace", i);
    w.name = "Workspace number " + std::to_string(i);
    for (int g = 0; g < 2; ++g) {
      Group& group = w.groups.emplace_back();
      // Two groups per workspace, so i * 2 + g gives each its own id: workspace 3 gets numbers 6
      // and 7.
      group.id = id("group", i * 2 + g);
      group.name = g == 0 ? "General" : "Research and development";
      for (int k = 0; k < 3; ++k) group.members.push_back(id("user", i + k));
      for (int k = 0; k < 2; ++k) group.models.push_back(id("model", i + k));
      group.tools.push_back(id("tool", i));
      group.member_permissions.push_back({id("user", i), {"invite_users", "manage_resources"}});
      group.allow_local_message_retention_on_removal = g == 1;
    }
    for (int k = 0; k < 3; ++k) {
      w.members.push_back(id("user", i + k));
      w.models.push_back(id("model", i + k));
    }
    w.tools.push_back(id("tool", i));
    for (int k = 0; k < 2; ++k) {
      Role& role = w.roles.emplace_back();
      role.id = id("role", i * 2 + k);
      role.name = k == 0 ? "Admin" : "Member";
      role.permissions = {"manage_workspace", "manage_users", "manage_roles", "manage_models", "link_resources"};
      role.members = {id("user", i)};
    }
    for (int k = 0; k < 4; ++k) {
      w.permission_definitions.push_back(
          {"manage_" + std::to_string(k), "Manage things " + std::to_string(k),
           "Allows a member to manage the workspace's things of kind " + std::to_string(k)});
    }
    w.current_user_permissions = {"link_resources", "manage_models", "manage_roles", "manage_users", "manage_workspace"};
    w.active_artifact_endpoint_id = id("artifact_endpoint", i);

    Member& member = r.member_id_mapping[id("user", i)];
    member.id = id("user", i);
    member.username = "user" + std::to_string(i);
    member.full_name = "Full Name Number " + std::to_string(i);
    member.email = "user" + std::to_string(i) + "@example.org";

    ModelObject& model = r.model_id_mapping[id("model", i)];
    model.name = "model-" + std::to_string(i) + "-q4_k_m.gguf";
    model.model_type = {"chatLlm"};
    // The cast keeps the low eight bits of i, so model 300 holds 96 bytes of value 44.
    model.entry.assign(96, static_cast<std::uint8_t>(i));
    model.extra_settings_json = R"({"contextSize":8192,"temperature":0.7,"topP":0.9})";
    model.location = "local";
    model.safety_level = "high";
  }
  return r;
}

// Best of several rounds of about 0.3 s each, in MB/s (10^6 bytes per second).
template <class F>
double mb_per_s(std::size_t bytes, F&& step) {
  for (int i = 0; i < 3; ++i) step();  // warm up
  double best = 0;
  for (int round = 0; round < 5; ++round) {
    int iterations = 0;
    const auto start = Clock::now();
    auto now = start;
    // Testing the time after the step makes each round run it at least once and last at least 300
    // ms, so the division below never sees zero seconds.
    do {
      step();
      ++iterations;
      now = Clock::now();
    } while (now - start < std::chrono::milliseconds(300));
    const double seconds = std::chrono::duration<double>(now - start).count();
    // For example, 1,000,000 bytes done 60 times in 0.3 s give 200 MB/s. The fastest round is
    // kept, as interruptions by other work can only lower the figure.
    best = std::max(best, static_cast<double>(bytes) * iterations / seconds / 1e6);
  }
  return best;
}

template <class T>
void keep(T&& value) {
  // Emits no instruction, but tells the compiler that the value's address is used and that memory
  // may be read or changed. Without it the optimiser could drop work whose result nobody reads.
  asm volatile("" : : "g"(&value) : "memory");
}

}  // namespace

int main() {
  const auto ours = make_reply(1000);
  olv_dashboard::Bytes bytes;
  if (!ours.encode(bytes)) return 1;

  olv_dashboard_ref::GetAvailableResourcesReply theirs;
  // The parser takes its length as an int, so the encoded reply has to stay below 2 GiB.
  if (!theirs.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) return 1;
  const std::string their_bytes = theirs.SerializeAsString();
  // Only the lengths are compared, since libprotobuf does not promise an order for map entries and
  // the bytes may differ. Equal lengths also let all four rates below use the same byte count.
  if (their_bytes.size() != bytes.size()) return 1;

  const double our_encode = mb_per_s(bytes.size(), [&] {
    // The buffer is created inside the step, so allocating and freeing it counts towards the time.
    // The libprotobuf step does the same with its string.
    olv_dashboard::Bytes out;
    (void)ours.encode(out);
    keep(out);
  });
  const double our_decode = mb_per_s(bytes.size(), [&] {
    auto m = olv_dashboard::GetAvailableResourcesReply::decode(bytes);
    keep(m);
  });
  const double their_encode = mb_per_s(bytes.size(), [&] {
    std::string out;
    theirs.SerializeToString(&out);
    keep(out);
  });
  const double their_decode = mb_per_s(bytes.size(), [&] {
    olv_dashboard_ref::GetAvailableResourcesReply m;
    // Each decoder reads what its own encoder wrote: this one their_bytes, ours the vector filled
    // by ours.encode.
    m.ParseFromString(their_bytes);
    keep(m);
  });

  std::printf("GetAvailableResourcesReply: 1000 workspaces, 1000 models, 1000 members, %zu bytes\n",
              bytes.size());
  std::printf("%-28s %12s %12s\n", "", "encode MB/s", "decode MB/s");
  std::printf("%-28s %12.0f %12.0f\n", "olv_dashboard_proto", our_encode, our_decode);
  std::printf("%-28s %12.0f %12.0f\n", "libprotobuf 3.21 generated", their_encode, their_decode);
  // Above 1 means our codec is faster: 900 against 600 MB/s prints 1.50x.
  std::printf("ours / libprotobuf: encode %.2fx, decode %.2fx\n", our_encode / their_encode,
              our_decode / their_decode);
  return 0;
}
