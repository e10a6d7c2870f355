/*
 * Answers with the machine's memory figures, all taken from a single snapshot so that they agree
 * with each other.
 */
#include "src/commands/model_library_commands.h"
#include "kavlo-core/src/hardware/system_memory.h"

namespace olv::commands {

OLV_JSON_FIELDS_IO(VramInfo)
OLV_JSON_FIELDS_IO(RamInfo)
OLV_JSON_FIELDS_IO(SystemInfo)

Answer get_system_info(CommandContext&, const Args&) {
  const kavlo::hardware::MemorySnapshot s = kavlo::hardware::read_memory_snapshot();
  const std::uint64_t practical = s.practical_available_ram_bytes;
  SystemInfo info;
  // The byte counts are unsigned, so unavailable stops at 0 instead of wrapping: total 16 and
  // practical 10 give 6, practical 20 gives 0.
  info.ram = RamInfo{.available = practical,
                     .practical_available = practical,
                     .free = s.free_ram_bytes,
                     .inactive_or_cached = s.inactive_or_cached_ram_bytes,
                     .unavailable = s.total_ram_bytes > practical ? s.total_ram_bytes - practical : 0,
                     .total = s.total_ram_bytes};
  return write_json(info);
}

}  // namespace olv::commands
