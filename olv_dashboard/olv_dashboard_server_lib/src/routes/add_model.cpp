// AddModel: a model of a workspace, optionally made available to groups of it
// in the same transaction.
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resource_families.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resource_objects.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resources.h"

namespace olv::dashboard_server::routes {

namespace {
constexpr resources::AddKind kAddModel{"model", "models", "manage_models", "Update model error: "};
}

StatusOr<pb::ObjectAddedReply> add_model(const RecordId& caller, const pb::AddModelObj& request) {
  if (!request.model) return utils::fail(utils::StatusCode::NotFound, "Model Object not found");
  auto settings = resources::extra_settings(request.model->extra_settings_json);
  if (!settings) return std::unexpected(settings.error());
  std::vector<objects::Group> groups;
  auto prepare = [&](const database::Store& tx, const objects::Workspace&) -> StatusOr<objects::Model> {
    const RecordId workspace_id = utils::record_id("workspace", request.workspace_id);
    for (const auto& key : request.group_ids) {
      auto group = permissions::require_group_permission_or_workspace_permission(
          tx, workspace_id, caller, utils::record_id("group", key), "manage_resources", "link_resources");
      if (!group) return std::unexpected(group.error());
      groups.push_back(std::move(*group));
    }
    return resources::model_from_object(*request.model, std::move(*settings));
  };
  auto link = [&](const database::Store& tx, const RecordId& model) -> StatusOr<void> {
    for (const auto& group : groups) {
      if (!group.id) return utils::fail(utils::StatusCode::Internal, "Group is missing id");
      // In place: once per group however often it was named, and links made
      // by other calls meanwhile are kept.
      if (auto r = tx.add_to_list(*group.id, "models", model); !r) {
        return db_failure("Update group model links error: ", r.error());
      }
    }
    return {};
  };
  return resources::add<objects::Model>(kAddModel, caller, request.workspace_id, prepare, link);
}

}  // namespace olv::dashboard_server::routes
