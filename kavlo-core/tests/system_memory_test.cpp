/*
 * Checks the memory snapshot computed from /proc/meminfo text and the one read from the running
 * machine.
 */
#include "kavlo-core/src/hardware/system_memory.h"

#include <gtest/gtest.h>

namespace olv::kavlo::hardware {
namespace {

TEST(SystemMemory, SnapshotFromMeminfo) {
  // Values in kB are multiplied by 1024. The cached part is available minus free: 9000000 -
  // 1000000 = 8000000 kB.
  const auto s = memory_snapshot_from_meminfo(
      "MemTotal:       16000000 kB\nMemFree:         1000000 kB\nMemAvailable:    9000000 kB\nBuffers: 5 kB\n");
  EXPECT_EQ(s.total_ram_bytes, 16000000ull * 1024);
  EXPECT_EQ(s.free_ram_bytes, 1000000ull * 1024);
  EXPECT_EQ(s.inactive_or_cached_ram_bytes, 8000000ull * 1024);
  EXPECT_EQ(s.practical_available_ram_bytes, 9000000ull * 1024);
  // Available below free: nothing cached, practical = free.
  EXPECT_EQ(memory_snapshot_from(100, 40, 30), (MemorySnapshot{100, 40, 0, 40}));
  EXPECT_EQ(memory_snapshot_from_meminfo(""), MemorySnapshot{});
}

TEST(SystemMemory, ReadsThisMachine) {
  const auto s = read_memory_snapshot();
  EXPECT_GT(s.total_ram_bytes, 0u);
  // Holds on any machine, whatever its load, as both sides come from one snapshot.
  EXPECT_EQ(s.practical_available_ram_bytes, s.free_ram_bytes + s.inactive_or_cached_ram_bytes);
}

}  // namespace
}  // namespace olv::kavlo::hardware
