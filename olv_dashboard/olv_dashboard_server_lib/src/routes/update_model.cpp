// UpdateModel: a model of the workspace rebuilt from the request alone.
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resource_families.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resource_objects.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resources.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/time.h"

namespace olv::dashboard_server::routes {

namespace {
// Only the first message has a second placeholder, for the workspace; the other names the model id
// alone.
constexpr resources::UpdateKind kUpdateModel{"model", "manage_models", &objects::Workspace::models,
                                       "Model id {} not found in workspace {}", "Model id {} not found"};
}

StatusOr<pb::StandardReply> update_model(const RecordId& caller, const pb::UpdateModelObj& request) {
  if (!request.model) return utils::fail(utils::StatusCode::NotFound, "Model Object not found");
  auto check = [](const objects::Workspace&) -> StatusOr<void> { return {}; };
  // The stored model is accepted but left unnamed, because nothing of it is carried over. To
  // preserve a field across updates, name this parameter and copy the field into the result.
  auto build = [&](objects::Model) -> StatusOr<objects::Model> {
    // Reading the settings can fail, and the error then leaves build before a model exists. On
    // success they are moved into the conversion, so settings must not be used afterwards.
    auto settings = resources::extra_settings(request.model->extra_settings_json);
    if (!settings) return std::unexpected(settings.error());
    return resources::model_from_object(*request.model, std::move(*settings));
  };
  return resources::update<objects::Model>(kUpdateModel, caller, request.workspace_id, request.model_id, check, build);
}

}  // namespace olv::dashboard_server::routes
