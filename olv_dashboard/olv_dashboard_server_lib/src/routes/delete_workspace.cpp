// DeleteWorkspace: the workspace goes with every record that belongs to it
// (groups, roles, files and their folder links, sandbox grants, artifacts,
// storage endpoints, invitations and feedback) in one transaction, which
// also reads the workspace and the caller's right; the objects its artifacts
// stored are removed once that has committed. Every operation that writes
// inside a workspace checks it in its own write transaction, so nothing of
// the workspace lands after this one. The resources its lists name stay, as
// they always have.
#include <map>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/transaction.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/artifact.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/artifact_endpoint.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/feedback_entry.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/filesystem_sandbox.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/pending_invite.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/workspace_file.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/file_content.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/permissions.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspaces.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"
#include "platform/log/log.h"

namespace olv::dashboard_server::routes {

using utils::fail;
using utils::StatusCode;

StatusOr<pb::StandardReply> delete_workspace(const RecordId& caller, const pb::DeleteWorkspaceObj& request) {
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  std::string key;
  std::vector<objects::Artifact> artifacts;
  std::map<std::string, objects::ArtifactEndpoint> endpoints;
  auto done = database::in_transaction(**db, "delete workspace", [&](const database::Store& tx) -> StatusOr<void> {
    auto workspace = load_workspace(tx, request.workspace_id);
    if (!workspace) return std::unexpected(workspace.error());
    if (auto allowed = permissions::require_permission(tx, utils::record_id("workspace", request.workspace_id),
                                                       caller, "manage_workspace");
        !allowed) {
      return allowed;
    }
    if (!workspace->id) return fail(StatusCode::Internal, "Workspace record is missing id");
    const RecordId id = *workspace->id;
    // Artifacts and feedback name their workspace by the key text.
    key = utils::record_key_string(id);
    const auto belongs = database::refers_to("workspace_id", id);
    const auto names = database::text_is("workspace_id", key);
    if (auto r = tx.remove_where("group", belongs); !r) return db_failure("Failed to delete groups: ", r.error());
    if (auto r = tx.remove_where("role", belongs); !r) return db_failure("Failed to delete roles: ", r.error());
    auto stored = tx.select<objects::Artifact>({names, {}, {}});
    if (!stored) return read_failure("Failed to query artifacts: ", "Failed to take artifacts result: ", stored.error());
    artifacts = std::move(*stored);
    // The endpoints go with the workspace: read now, for the objects' removal.
    for (const auto& artifact : artifacts) {
      const std::string endpoint_text = artifact.artifact_endpoint_id.to_string();
      if (endpoints.contains(endpoint_text)) continue;
      auto endpoint = tx.get<objects::ArtifactEndpoint>(artifact.artifact_endpoint_id);
      if (!endpoint) {
        return read_failure("Failed to query artifact endpoint: ", "Failed to take artifact endpoint: ",
                            endpoint.error());
      }
      if (*endpoint) endpoints.emplace(endpoint_text, std::move(**endpoint));
    }
    const std::pair<std::string_view, const database::Filter*> owned[] = {
        {objects::WorkspaceFolderGroupLink::kTable, &belongs}, {objects::WorkspaceFile::kTable, &belongs},
        {objects::FilesystemSandboxGrant::kTable, &belongs},   {objects::Artifact::kTable, &names},
        {objects::ArtifactEndpoint::kTable, &belongs},         {objects::PendingInvite::kTable, &belongs},
        {objects::FeedbackEntry::kTable, &names},
    };
    for (const auto& [table, where] : owned) {
      if (auto r = tx.remove_where(table, *where); !r) {
        return db_failure("Failed to delete " + std::string(table) + " records: ", r.error());
      }
    }
    if (auto r = tx.remove(id); !r) return db_failure("Failed to delete workspace: ", r.error());
    return {};
  });
  if (!done) return std::unexpected(done.error());
  // Failures are logged only: the records that named these objects are gone.
  for (const auto& artifact : artifacts) {
    const auto endpoint = endpoints.find(artifact.artifact_endpoint_id.to_string());
    auto removed = endpoint == endpoints.end()
                       ? StatusOr<void>(fail(StatusCode::FailedPrecondition, "its storage endpoint is missing"))
                       : delete_artifact_object(artifact, endpoint->second);
    if (!removed) {
      olv::log::warn("olv_dashboard_server_lib::routes::delete_workspace", "object {} of deleted workspace {} stays: {}",
                     artifact.object_key, key, removed.error().message);
    }
  }
  return pb::StandardReply{"ok", "success"};
}

}  // namespace olv::dashboard_server::routes
