#include "src/extensions/commands.h"
#include "src/extensions/extension_manager.h"

namespace olv::extensions::commands {

Answer get_extension_base_url(CommandContext& ctx, const Args&) {
  auto base_url = ctx.state.extension_manager->read()->base_url;
  if (!base_url || base_url->empty()) return command_bindings::fail("extension server is not running");
  return json::Ordered(*base_url);
}

}  // namespace olv::extensions::commands
