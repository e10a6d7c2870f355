// UpdateExtension: new texts, artifact and install flag; the creation time is
// kept. The extension id is not compared with the workspace's other extensions.
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resource_families.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resource_objects.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resources.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/time.h"

namespace olv::dashboard_server::routes {

namespace {
// The two messages differ: the first speaks of an extension that is not in the workspace, the
// second of an extension that is not found.
constexpr resources::UpdateKind kUpdateExtension{"extension", "manage_extensions", &objects::Workspace::extensions,
                                           "Extension does not exist in workspace", "Extension not found"};
}

StatusOr<pb::StandardReply> update_extension(const RecordId& caller, const pb::UpdateExtensionObj& request) {
  if (!request.extension) return utils::fail(utils::StatusCode::NotFound, "Extension object not found");
  // Accepts every workspace: an extension update has no condition of its own on the workspace,
  // unlike an agent's tools.
  auto check = [](const objects::Workspace&) -> StatusOr<void> { return {}; };
  auto build = [&](objects::Extension stored) -> StatusOr<objects::Extension> {
    // Starts from the request, not from the stored extension, so a stored value survives only if
    // it is copied over explicitly, as the next line does.
    objects::Extension next = resources::extension_from_object(*request.extension);
    next.timestamp_created = stored.timestamp_created;
    // Set after the conversion, so the server's clock decides and not an update time the
    // conversion may have filled in.
    next.timestamp_updated = utils::get_unix_time();
    return next;
  };
  return resources::update<objects::Extension>(kUpdateExtension, caller, request.workspace_id, request.dashboard_extension_id,
                                               check, build);
}

}  // namespace olv::dashboard_server::routes
