// UnlinkExtension: the extension id leaves a group, unchecked; the workspace,
// the record and its folder grant stay.
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resource_families.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resources.h"

namespace olv::dashboard_server::routes {

namespace {
constexpr resources::LinkKind kUnlinkExtension{"extension", "extensions", &objects::Workspace::extensions,
                                         &objects::Group::extensions, "Update group error: ", "", "", "", ""};
}

StatusOr<pb::StandardReply> unlink_extension(const RecordId& caller, const pb::UnlinkExtensionObj& request) {
  const auto extension = [&](const database::Store&, const resources::Opened&) -> StatusOr<RecordId> {
    return utils::record_id("extension", request.dashboard_extension_id);
  };
  return resources::unlink_from_group(kUnlinkExtension, caller, request.workspace_id, request.group_id, extension);
}

}  // namespace olv::dashboard_server::routes
