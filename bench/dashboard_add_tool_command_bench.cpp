// 10,000 add_tool commands through the command table against a loopback
// dashboard that answers AddTool at once, and, in the same run, 10,000 AddTool
// calls of Debian's gRPC C++ client (its own program) to the same server, in
// ten alternating rounds of 1,000 so that a change of load touches both.
// Prints p50 and p99 of both and their ratios; targets p50 <= 1.3x and
// p99 <= 2x the gRPC C++ client's.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "olv_dashboard/proto/messages.h"
#include "src/command_bindings/registrations.h"
#include "src/dashboard_commands/testing/command_harness.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 10;
constexpr int kPerRound = 1000;
constexpr int kCalls = kRounds * kPerRound;
constexpr int kWarmUp = 200;

struct Percentiles {
  double p50 = 0, p99 = 0;
};

Percentiles percentiles(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[us.size() * 99 / 100]};
}

}  // namespace

int main() {
  using namespace olv;
  dashboard_commands::testing::CommandHarness h{{command_bindings::register_dashboard_admin_commands}};
  h.fake().keep_calls(false);
  h.fake().reply("AddTool", olv_dashboard::ObjectAddedReply{"ok", "created", "t1"});
  h.connect();

  const json::Value args{{"token", "bench-token"},         {"workspaceId", "w1"},
                         {"name", "Search"},               {"description", "Finds pages"},
                         {"toolType", "web"},              {"configJson", "{\"engine\":\"local\"}"}};
  std::vector<double> ours, grpc;
  ours.reserve(kCalls);
  grpc.reserve(kCalls);
  for (int i = 0; i < kWarmUp; ++i) {
    if (!h.call("add_tool", args)) {
      std::fprintf(stderr, "add_tool failed\n");
      return 1;
    }
  }
  const std::string client = std::string(OLV_GRPC_ADD_TOOL_CLIENT) + " " + std::to_string(h.fake().port()) + " " +
                             std::to_string(kPerRound);
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kPerRound; ++i) {
      const auto start = Clock::now();
      auto answer = h.call("add_tool", args);
      ours.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      if (!answer) {
        std::fprintf(stderr, "add_tool failed\n");
        return 1;
      }
    }
    FILE* pipe = popen(client.c_str(), "r");
    if (!pipe) return 1;
    for (double t; std::fscanf(pipe, "%lf", &t) == 1;) grpc.push_back(t);
    if (pclose(pipe) != 0 || grpc.size() != static_cast<std::size_t>((round + 1) * kPerRound)) {
      std::fprintf(stderr, "the gRPC C++ client failed: %s\n", client.c_str());
      return 1;
    }
  }
  const Percentiles o = percentiles(std::move(ours));
  const Percentiles g = percentiles(std::move(grpc));
  std::printf("add_tool x%d: ours p50 %.1f us p99 %.1f us; gRPC C++ p50 %.1f us p99 %.1f us\n", kCalls, o.p50,
              o.p99, g.p50, g.p99);
  std::printf("ratio p50 %.2fx (target <= 1.3) p99 %.2fx (target <= 2.0)\n", o.p50 / g.p50, o.p99 / g.p99);
  return 0;
}
