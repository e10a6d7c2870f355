// DeleteModel: the model record goes, then its place in the groups and the workspace.
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resource_families.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resources.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/model.h"

namespace olv::dashboard_server::routes {

namespace {
constexpr resources::DeleteKind kDeleteModel{"model", "models", &objects::Workspace::models, "manage_models", "Model record is missing id", true};
}

StatusOr<pb::StandardReply> delete_model(const RecordId& caller, const pb::DeleteModelObj& request) {
  return resources::delete_looked_up<objects::Model>(kDeleteModel, caller, request.workspace_id, request.model_id);
}

}  // namespace olv::dashboard_server::routes
