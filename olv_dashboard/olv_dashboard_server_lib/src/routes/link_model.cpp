// LinkModel: a model the workspace lists is made available to a group, once
// more on every call.
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resource_families.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resources.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/model.h"

namespace olv::dashboard_server::routes {

namespace {
// Same layout as kLinkAgent, with the model lists and texts. The initialisers are positional, so
// their order has to follow LinkKind.
constexpr resources::LinkKind kLinkModel{"model", "models", &objects::Workspace::models, &objects::Group::models,
                                     "Failed to update group: ", "Model {} not found in workspace",
                                     "Model is not part of your workspace", "", ""};
}

// Follows link_agent step for step, with one difference: the flag handed to link_to_group is true
// here and false there, and goes with the repeated linking this call keeps.
StatusOr<pb::StandardReply> link_model(const RecordId& caller, const pb::LinkModelObj& request) {
  const auto model = [&](const database::Store& tx, const resources::Opened& opened) {
    return resources::listed_resource<objects::Model>(kLinkModel, tx, opened, request.model_id);
  };
  return resources::link_to_group(kLinkModel, caller, request.workspace_id, request.group_id, true, model);
}

}  // namespace olv::dashboard_server::routes
