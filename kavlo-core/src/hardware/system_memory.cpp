#include "kavlo-core/src/hardware/system_memory.h"

#include <charconv>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

namespace olv::kavlo::hardware {
namespace {

// The value of a "Key:   123 kB" line in bytes, if the line is that key's.
bool read_line(std::string_view line, std::string_view key, std::uint64_t& out) {
  if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ':') return false;
  std::string_view rest = line.substr(key.size() + 1);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (ec != std::errc()) return false;
  std::string_view unit(end, static_cast<std::size_t>(rest.data() + rest.size() - end));
  while (!unit.empty() && unit.front() == ' ') unit.remove_prefix(1);
  if (unit.starts_with("kB")) {
    out = value > std::numeric_limits<std::uint64_t>::max() / 1024 ? std::numeric_limits<std::uint64_t>::max()
                                                                   : value * 1024;
  } else {
    out = value;
  }
  return true;
}

}  // namespace

MemorySnapshot memory_snapshot_from(std::uint64_t total, std::uint64_t free, std::uint64_t available) {
  MemorySnapshot s;
  s.total_ram_bytes = total;
  s.free_ram_bytes = free;
  s.inactive_or_cached_ram_bytes = available > free ? available - free : 0;
  s.practical_available_ram_bytes = free + s.inactive_or_cached_ram_bytes;  // max(free, available)
  return s;
}

MemorySnapshot memory_snapshot_from_meminfo(std::string_view meminfo) {
  std::uint64_t total = 0, free = 0, available = 0;
  while (!meminfo.empty()) {
    auto nl = meminfo.find('\n');
    std::string_view line = meminfo.substr(0, nl);
    meminfo.remove_prefix(nl == std::string_view::npos ? meminfo.size() : nl + 1);
    read_line(line, "MemTotal", total) || read_line(line, "MemFree", free) ||
        read_line(line, "MemAvailable", available);
  }
  return memory_snapshot_from(total, free, available);
}

MemorySnapshot read_memory_snapshot() {
  std::ifstream in("/proc/meminfo");
  std::stringstream text;
  text << in.rdbuf();
  return memory_snapshot_from_meminfo(text.str());
}

}  // namespace olv::kavlo::hardware
