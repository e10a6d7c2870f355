/*
 * Answers with the registry's current extension list, taken through the manager's read access and
 * converted to ordered JSON.
 */
#include "platform/json/write.h"
#include "src/extensions/commands.h"
#include "src/extensions/extension_manager.h"

namespace olv::extensions::commands {

Answer list_extensions(CommandContext& ctx, const Args&) {
  auto list = ctx.state.extension_manager->read()->list_extensions();
  return json::to_ordered(list);
}

}  // namespace olv::extensions::commands
