/*
 * Decides whether a user may download an artifact, and finds out whether a workspace's models
 * still name one. The download check tries the managing rights first and only then builds the
 * user's snapshot of available resources, narrows it to the artifact's workspace and looks for a
 * visible model or extension that uses the artifact. The reference check ignores users: it reads
 * the stored model entries through the caller's store and tests their JSON.
 */
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/artifact_access.h"

#include <algorithm>
#include <vector>

#include "olv-objects/src/model_binary.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/model.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/workspace.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/get_available_resources.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/permissions.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspaces.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"
#include "olv_dashboard/proto/status_text.h"

namespace olv::dashboard_server::routes {

using utils::fail;
using utils::StatusCode;

namespace {

// Picks which of the two id lists visible_ids gathers.
enum class Kind { models, extensions };

// The ids the snapshot shows in the artifact's workspace: the workspace's own
// list, then each group's, once each.
std::vector<std::string> visible_ids(const olv_dashboard::GetAvailableResourcesReply& snapshot,
                                     std::string_view workspace_key, Kind kind) {
  std::vector<std::string> ids;
  const auto collect = [&](const std::vector<std::string>& list) {
    for (const auto& id : list) {
      // Keeps first-seen order: a workspace list of m1, m2 and a group list of m2, m3 give m1, m2,
      // m3.
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    }
  };
  for (const auto& workspace : snapshot.workspaces) {
    // If the snapshot does not hold the workspace, the result is empty and the download check ends
    // in a denial.
    if (workspace.id != workspace_key) continue;
    collect(kind == Kind::models ? workspace.models : workspace.extensions);
    for (const auto& group : workspace.groups) collect(kind == Kind::models ? group.models : group.extensions);
  }
  return ids;
}

// Any failure to build the snapshot becomes Internal, with the original status kept in the text,
// so it cannot be taken for a denial.
StatusOr<olv_dashboard::GetAvailableResourcesReply> snapshot_of(const RecordId& user) {
  auto snapshot = get_available_resources(user);
  if (!snapshot) {
    return fail(StatusCode::Internal,
                "Failed to evaluate artifact access: " + olv_dashboard::status_text(snapshot.error()));
  }
  return snapshot;
}

}  // namespace

// True if the entry's dashboardArtifact object names the id in either field. With artifactId "a1"
// and mmprojArtifactId "a2", both "a1" and "a2" match. A missing field, or one that is not a
// string, is simply no match.
bool entry_names_artifact(const database::Value& entry, std::string_view artifact_id) {
  if (!entry.is_object()) return false;
  const auto found = entry.find("dashboardArtifact");
  if (found == entry.end() || !found->is_object()) return false;
  const auto names = [&](const char* field) {
    const auto value = found->find(field);
    return value != found->end() && value->is_string() && value->get_ref<const std::string&>() == artifact_id;
  };
  return names("artifactId") || names("mmprojArtifactId");
}

StatusOr<void> user_can_download_artifact(const RecordId& user, const objects::Artifact& artifact,
                                          std::string_view artifact_id) {
  const RecordId workspace = utils::record_id("workspace", artifact.workspace_id);
  // Tested before the resource type, so the right to manage models also opens extension artifacts.
  auto models = permissions::has_permission(workspace, user, "manage_models");
  if (!models) return std::unexpected(models.error());
  if (*models) return {};

  // Every other resource type falls through to the model check below.
  if (artifact.resource_type == "extension") {
    auto extensions = permissions::has_permission(workspace, user, "manage_extensions");
    if (!extensions) return std::unexpected(extensions.error());
    if (*extensions) return {};
    auto snapshot = snapshot_of(user);
    if (!snapshot) return std::unexpected(snapshot.error());
    for (const auto& id : visible_ids(*snapshot, artifact.workspace_id, Kind::extensions)) {
      // An id without details in the mapping is passed over and grants nothing. Extensions carry
      // their artifact id directly, so no decoding is needed as it is for models.
      const auto found = snapshot->extension_id_mapping.find(id);
      if (found != snapshot->extension_id_mapping.end() && found->second.artifact_id == artifact_id) return {};
    }
    return fail(StatusCode::PermissionDenied, "Extension artifact is not visible to this user");
  }

  auto snapshot = snapshot_of(user);
  if (!snapshot) return std::unexpected(snapshot.error());
  for (const auto& id : visible_ids(*snapshot, artifact.workspace_id, Kind::models)) {
    const auto found = snapshot->model_id_mapping.find(id);
    if (found == snapshot->model_id_mapping.end()) continue;
    auto entry = olv::objects::decode_binary(found->second.entry);
    // An undecodable entry ends the check with Internal, not a denial; a match found earlier in
    // the list has already returned.
    if (!entry) {
      return fail(StatusCode::Internal, "Failed to parse visible model artifact entry: " + entry.error().message);
    }
    // Null when the model comes from another kind of source, which then cannot match.
    const auto* dashboard = std::get_if<olv::objects::DashboardArtifact>(&entry->source);
    if (dashboard && (dashboard->artifact_id == artifact_id || dashboard->mmproj_artifact_id == artifact_id)) return {};
  }
  return fail(StatusCode::PermissionDenied, "Artifact is not visible to this user");
}

// Gives the key of the first model found that names the artifact, or an empty optional if there is
// none. Callers must tell three results apart: an error, no reference, and a key.
StatusOr<std::optional<std::string>> workspace_model_references_artifact(const database::Store& store,
                                                                         std::string_view workspace_key,
                                                                         std::string_view artifact_id) {
  auto workspace = store.get<objects::Workspace>(utils::record_id("workspace", workspace_key));
  if (!workspace) {
    return read_failure("Failed to query workspace: ", "Failed to take workspace result: ", workspace.error());
  }
  // A workspace that does not exist counts as holding no reference, not as an error.
  if (!*workspace || (*workspace)->models.empty()) return std::optional<std::string>();
  auto models = store.select<objects::Model>({database::id_in((*workspace)->models), {}, {}});
  if (!models) {
    return read_failure("Failed to query workspace models: ", "Failed to take workspace model result: ",
                        models.error());
  }
  for (const auto& model : *models) {
    if (entry_names_artifact(model.entry, artifact_id)) {
      // A model without an id still counts as a reference, so a placeholder is returned in place
      // of the empty optional.
      return std::optional<std::string>(model.id ? utils::record_key_string(*model.id) : "unknown");
    }
  }
  return std::optional<std::string>();
}

}  // namespace olv::dashboard_server::routes
