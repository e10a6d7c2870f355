// UnlinkModel: every copy of a model the workspace lists leaves a group.
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resource_families.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resources.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/model.h"

namespace olv::dashboard_server::routes {

namespace {
constexpr resources::LinkKind kUnlinkModel{"model", "models", &objects::Workspace::models, &objects::Group::models,
                                     "Failed to update group: ", "Model {} not found in workspace",
                                     "Model is not part of your workspace", "", ""};
}

StatusOr<pb::StandardReply> unlink_model(const RecordId& caller, const pb::UnlinkModelObj& request) {
  const auto model = [&](const database::Store& tx, const resources::Opened& opened) {
    return resources::listed_resource<objects::Model>(kUnlinkModel, tx, opened, request.model_id);
  };
  return resources::unlink_from_group(kUnlinkModel, caller, request.workspace_id, request.group_id, model);
}

}  // namespace olv::dashboard_server::routes
