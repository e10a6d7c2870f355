#include "src/extensions/commands/dispatch/families.h"
#include "src/extensions/commands/storage/storage.h"

namespace olv::extensions::host {

namespace {

template <storage::StorageAnswer (*inner)(const state::AppDbSlot&, std::string_view, const json::Value&)>
HostAnswer with_app_db(const HostRequest& r) {
  return inner(r.ctx.state.app_db, r.extension_id, r.args);
}

}  // namespace

void register_storage_host_commands(HostCommandTable& t) {
  t.bind("storage_put", with_app_db<storage::storage_put_inner>);
  t.bind("storage_get", with_app_db<storage::storage_get_inner>);
  t.bind("storage_list", with_app_db<storage::storage_list_inner>);
  t.bind("storage_delete", with_app_db<storage::storage_delete_inner>);
}

}  // namespace olv::extensions::host
