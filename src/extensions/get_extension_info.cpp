#include "platform/json/write.h"
#include "src/extensions/commands.h"
#include "src/extensions/extension_manager.h"

namespace olv::extensions::commands {

Answer get_extension_info(CommandContext& ctx, const Args& args) {
  const auto id = args.get<std::string>("extensionId");
  {
    auto manager = ctx.state.extension_manager->read();
    auto it = manager->extensions.find(id);
    if (it != manager->extensions.end()) return json::to_ordered(loaded_extension_info(it->second));
  }
  return command_bindings::fail("extension not found: " + id);
}

}  // namespace olv::extensions::commands
