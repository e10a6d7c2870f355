/*
 * Looks each device name up in four functions, for memory, bandwidth, compute capability and
 * unified memory, and compares the answers with a row of expected values. The lookups do not
 * depend on each other: a GTX 1080 has a capability but no bandwidth. A change to the order of a
 * table's keys can show up here as a wrong row.
 */
#include "kavlo-core/src/hardware/gpu_tables.h"

#include <gtest/gtest.h>

namespace olv::kavlo::hardware {
namespace {

struct NameCase {
  const char* name;
  // 0 means that no size could be told from the name, as for an empty one; the two optional fields
  // use nullopt for that.
  double vram;
  std::optional<double> bandwidth;
  std::optional<ComputeCapability> capability;
  bool unified;
};

// Each row shows one ordering trap of the tables (a longer key listed before
// a shorter one, or a short key caught inside a longer name).
TEST(GpuTables, NamesThroughAllFourTables) {
  const NameCase cases[] = {
      {"NVIDIA GeForce RTX 4070 Ti SUPER", 12, 672, ComputeCapability{8, 9}, false},
      {"NVIDIA A10G", 24, 600, ComputeCapability{8, 6}, false},
      {"NVIDIA L40S", 48, 864, ComputeCapability{8, 9}, false},
      {"AMD Radeon Graphics", 0.5, std::nullopt, std::nullopt, false},
      {"AMD Radeon RX 7900 XTX", 24, 960, std::nullopt, false},
      {"AMD Radeon 8060S Graphics", 32, std::nullopt, std::nullopt, false},
      {"AMD Radeon 890M Graphics", 16, std::nullopt, std::nullopt, false},
      {"Apple M2 Max", 0, 400, std::nullopt, false},
      {"Apple M1", 0, 68, std::nullopt, false},
      {"NVIDIA GB10", 128, std::nullopt, std::nullopt, true},
      {"Intel Arc A770", 0, std::nullopt, std::nullopt, false},
      {"NVIDIA RTX A1000", 80, 1555, ComputeCapability{8, 0}, false},
      {"", 0, std::nullopt, std::nullopt, false},
      {"NVIDIA GeForce GTX 1660 Ti", 4, 288, ComputeCapability{7, 5}, false},
      {"NVIDIA GeForce GTX 1660 SUPER", 4, 336, ComputeCapability{7, 5}, false},
      {"Tesla V100-SXM2", 0, 897, ComputeCapability{7, 0}, false},  // "v100-sxm" lacks the blank of "v100 sxm"
      {"NVIDIA GeForce RTX 4080 SUPER", 16, 736, ComputeCapability{8, 9}, false},
      {"Apple M4 Pro", 0, 273, std::nullopt, false},
      {"AMD Radeon RX 580", 8, std::nullopt, std::nullopt, false},
      {"NVIDIA GeForce GTX 1080", 4, std::nullopt, ComputeCapability{6, 1}, false},
  };
  for (const auto& c : cases) {
    // Adds the device name to failure messages. The checks below do not stop the loop, so one run
    // shows each failing row.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(estimate_vram_from_name(c.name), c.vram);
    EXPECT_EQ(gpu_memory_bandwidth_gbps(c.name), c.bandwidth);
    EXPECT_EQ(gpu_compute_capability(c.name), c.capability);
    EXPECT_EQ(is_nvidia_unified_memory_gpu(c.name), c.unified);
  }
}

}  // namespace
}  // namespace olv::kavlo::hardware
