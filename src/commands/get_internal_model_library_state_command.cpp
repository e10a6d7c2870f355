#include "src/commands/model_library_commands.h"
#include "src/utils/internal_model_registry.h"

namespace olv::commands {

Answer get_internal_model_library_state_command(CommandContext&, const Args&) {
  json::Ordered out = json::Ordered::array();
  for (const auto& entry : utils::list_internal_models()) out.push_back(write_json(entry));
  return out;
}

}  // namespace olv::commands
