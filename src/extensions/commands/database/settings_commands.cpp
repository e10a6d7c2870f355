// get_settings and set_settings on the interface's own settings record.
#include "src/db/settings.h"
#include "src/extensions/commands/dispatch/families.h"

namespace olv::extensions::host {

namespace {

HostAnswer get_settings(const HostRequest& r) {
  auto db = r.ctx.state.app_db->read();
  if (!db->has_value()) return host_fail("database not initialized");
  auto stored = db::load_settings(**db);
  if (!stored) {
    if (stored.error().find("The table 'settings' does not exist") != std::string::npos) return json::Value(nullptr);
    return host_fail("get_settings failed: " + stored.error());
  }
  return std::move(*stored);
}

// The document is args.json when present (null included), else args whole;
// it replaces the stored one without merging.
HostAnswer set_settings(const HostRequest& r) {
  json::Value document = r.args;
  if (r.args.is_object()) {
    if (auto it = r.args.find("json"); it != r.args.end()) document = *it;
  }
  auto db = r.ctx.state.app_db->read();
  if (!db->has_value()) return host_fail("database not initialized");
  if (auto stored = db::store_settings(**db, std::move(document)); !stored) {
    return host_fail("set_settings failed: " + stored.error());
  }
  return host_ok();
}

}  // namespace

void register_settings_host_commands(HostCommandTable& t) {
  t.bind("get_settings", get_settings);
  t.bind("set_settings", set_settings);
}

}  // namespace olv::extensions::host
