#pragma once

// The machine's memory figures, read from /proc/meminfo: MemTotal, MemFree
// and MemAvailable.

#include <cstdint>
#include <string_view>

namespace olv::kavlo::hardware {

struct MemorySnapshot {
  std::uint64_t total_ram_bytes = 0;
  std::uint64_t free_ram_bytes = 0;
  std::uint64_t inactive_or_cached_ram_bytes = 0;  // available minus free, 0 when below
  std::uint64_t practical_available_ram_bytes = 0;  // free + inactive_or_cached

  friend bool operator==(const MemorySnapshot&, const MemorySnapshot&) = default;
};

// The snapshot made of total, free and available memory in bytes.
MemorySnapshot memory_snapshot_from(std::uint64_t total, std::uint64_t free, std::uint64_t available);

// The snapshot described by the text of /proc/meminfo; missing lines count 0.
MemorySnapshot memory_snapshot_from_meminfo(std::string_view meminfo);

// Reads /proc/meminfo once; an unreadable file gives zeros. Never fails.
MemorySnapshot read_memory_snapshot();

}  // namespace olv::kavlo::hardware
