#include "platform/json/write.h"
#include "src/extensions/commands.h"

namespace olv::extensions::commands {

Answer list_extensions(CommandContext& ctx, const Args&) {
  auto list = ctx.state.extension_manager->read()->list_extensions();
  return json::to_ordered(list);
}

}  // namespace olv::extensions::commands
