// The host commands answered from the registry and fixed facts.
#include "platform/json/write.h"
#include "src/extensions/commands/dispatch/families.h"
#include "src/extensions/install_request.h"

namespace olv::extensions::host {

namespace {

HostAnswer get_model_unload_time(const HostRequest&) { return json::Value(3600); }

HostAnswer get_extension_info(const HostRequest& r) {
  // The caller's own id is the default target, so a request without a target describes the caller
  // itself. The camelCase key is tried first, and the snake_case key is read only when that yields
  // no text.
  std::string target(r.extension_id);
  if (auto id = get_str_arg(r.args, "targetExtensionId")) {
    target = std::move(*id);
  } else if (auto snake = get_str_arg(r.args, "target_extension_id")) {
    target = std::move(*snake);
  }
  // The guard must stay in scope until the answer is built, because the iterator and the entry it
  // reaches belong to the registry being read.
  auto manager = r.ctx.state.extension_manager->read();
  auto it = manager->extensions.find(target);
  if (it == manager->extensions.end()) return host_fail("extension not found: " + target);
  return json::Value(json::to_ordered(loaded_extension_info(it->second)));
}

HostAnswer list_extensions(const HostRequest& r) {
  auto manager = r.ctx.state.extension_manager->read();
  return json::Value(json::to_ordered(manager->list_extensions()));
}

}  // namespace

void register_app_info_host_commands(HostCommandTable& t) {
  t.bind("get_model_unload_time", get_model_unload_time);
  t.bind("get_extension_info", get_extension_info);
  t.bind("list_extensions", list_extensions);
}

}  // namespace olv::extensions::host
