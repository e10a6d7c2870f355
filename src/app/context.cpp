#include "src/app/context.h"

#include "platform/shell/access_list.h"
#include "platform/shell/asset_table.h"
#include "src/state/app_info.h"
#include "ui/embedded_assets.h"

namespace olv::app {

std::expected<shell::Context, std::string> generated_context() {
  shell::Context ctx;
  ctx.identity = {std::string(state::kProductName), std::string(state::kVersion), std::string(state::kIdentifier)};
  ctx.access = shell::main_window_access_list();
  ctx.assets = shell::AssetTable(ui::embedded_assets());
  // The feed address and the key that verifies packages are build settings.
  ctx.plugin_config = {{"updater", {{"endpoints", {OLV_UPDATER_ENDPOINT}}, {"pubkey", OLV_UPDATER_PUBKEY}}}};
  return ctx;
}

}  // namespace olv::app
