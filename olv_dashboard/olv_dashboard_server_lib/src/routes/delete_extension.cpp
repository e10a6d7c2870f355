// DeleteExtension: the extension leaves the workspace and its groups, then its record goes; its grants and artifact stay.
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resource_families.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resources.h"

namespace olv::dashboard_server::routes {

namespace {
constexpr resources::DeleteKind kDeleteExtension{"extension", "extensions", &objects::Workspace::extensions, "manage_extensions", "", true};
}

StatusOr<pb::StandardReply> delete_extension(const RecordId& caller, const pb::DeleteExtensionObj& request) {
  return resources::delete_listed(kDeleteExtension, caller, request.workspace_id, request.dashboard_extension_id);
}

}  // namespace olv::dashboard_server::routes
