#include "src/commands/model_library_commands.h"
#include "kavlo-core/src/hardware/system_memory.h"

namespace olv::commands {

// The GPUs are not looked at: the VRAM figures are always 0.
Answer get_system_info(CommandContext&, const Args&) {
  const kavlo::hardware::MemorySnapshot s = kavlo::hardware::read_memory_snapshot();
  const std::uint64_t practical = s.practical_available_ram_bytes;
  const std::uint64_t unavailable = s.total_ram_bytes > practical ? s.total_ram_bytes - practical : 0;
  json::Ordered vram = json::ObjectWriter().field("available", 0).field("unavailable", 0).field("total", 0).done();
  json::Ordered ram = json::ObjectWriter()
                          .field("available", practical)
                          .field("practical_available", practical)
                          .field("free", s.free_ram_bytes)
                          .field("inactive_or_cached", s.inactive_or_cached_ram_bytes)
                          .field("unavailable", unavailable)
                          .field("total", s.total_ram_bytes)
                          .done();
  return json::ObjectWriter().field("vram", vram).field("ram", ram).done();
}

}  // namespace olv::commands
