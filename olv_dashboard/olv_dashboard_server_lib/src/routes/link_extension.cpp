// LinkExtension: an extension is made available to a group, listed by the
// workspace when it is new there, and given its read-write folder once.
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resource_families.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resources.h"

namespace olv::dashboard_server::routes {

namespace {
constexpr resources::LinkKind kLinkExtension{"extension", "extensions", &objects::Workspace::extensions,
                                         &objects::Group::extensions, "Update group error: ", "", "",
                                         "Extension belongs to another workspace",
                                         "Group managers can only link extensions that already belong to the workspace"};
}

StatusOr<pb::StandardReply> link_extension(const RecordId& caller, const pb::LinkExtensionObj& request) {
  return resources::link_or_adopt(kLinkExtension, caller, request.workspace_id, request.group_id,
                                  request.dashboard_extension_id, true);
}

}  // namespace olv::dashboard_server::routes
