#include "olv_dashboard/olv_dashboard_server_lib/src/routes/file_content.h"

#include <chrono>
#include <limits>

#include "olv_dashboard/olv_dashboard_server_lib/src/artifacts/storage.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/artifact_endpoint_access.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/time.h"

namespace olv::dashboard_server::routes {

using utils::fail;
using utils::StatusCode;

namespace {
constexpr std::uint64_t kLinkSeconds = 3600;
}

StatusOr<std::optional<objects::Artifact>> file_artifact(const database::Store& store,
                                                         const objects::WorkspaceFile& file) {
  if (!file.artifact_id) return std::optional<objects::Artifact>();
  auto found = store.get<objects::Artifact>(*file.artifact_id);
  if (!found) return read_failure("Failed to query artifact: ", "Failed to take artifact: ", found.error());
  return std::move(*found);
}

StatusOr<void> delete_artifact_object(const objects::Artifact& artifact) {
  auto endpoint = artifact_endpoint_for_artifact(artifact);
  if (!endpoint) return std::unexpected(endpoint.error());
  return artifacts::delete_object(endpoint->config, artifact.object_key);
}

StatusOr<olv_dashboard::CreateArtifactDownloadLinkReply> file_download_link(const objects::WorkspaceFile& file,
                                                                            const WorkspaceFileAccessContext& context) {
  if (!can_access_path(context, file.path, false)) {
    return fail(StatusCode::PermissionDenied, "Workspace file is not visible to this user");
  }
  if (!file.artifact_id) return fail(StatusCode::FailedPrecondition, "Folder does not have downloadable content");
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  auto artifact = file_artifact((*db)->store(), file);
  if (!artifact) return std::unexpected(artifact.error());
  if (!*artifact) return fail(StatusCode::NotFound, "File content does not exist");
  if (!(*artifact)->is_complete) return fail(StatusCode::FailedPrecondition, "File upload is not complete");
  auto endpoint = artifact_endpoint_for_artifact(**artifact);
  if (!endpoint) return std::unexpected(endpoint.error());
  auto url = artifacts::presign_get_object(endpoint->config, (*artifact)->object_key, std::chrono::seconds(kLinkSeconds));
  if (!url) return std::unexpected(url.error());
  const std::uint64_t now = utils::get_unix_time();
  olv_dashboard::CreateArtifactDownloadLinkReply reply;
  reply.result = "ok";
  reply.status = "success";
  reply.download_url = std::move(*url);
  reply.expires_at_unix = now == 0 || now > std::numeric_limits<std::uint64_t>::max() - kLinkSeconds ? 0 : now + kLinkSeconds;
  reply.filename = (*artifact)->filename;
  reply.file_size = (*artifact)->file_size;
  reply.content_type = (*artifact)->content_type.value_or("");
  return reply;
}

}  // namespace olv::dashboard_server::routes

#include "olv_dashboard/olv_dashboard_server_lib/src/database/transaction.h"

namespace olv::dashboard_server::routes {

StatusOr<std::int64_t> child_count(const database::Store& store, const RecordId& file_id) {
  auto count = store.count(objects::WorkspaceFile::kTable, database::refers_to("parent_id", file_id));
  if (!count) return read_failure("Failed to query child files: ", "Failed to take child count: ", count.error());
  return *count;
}

StatusOr<void> delete_entry_records(const std::vector<RecordId>& file_ids, const std::vector<RecordId>& artifact_ids) {
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  docstore::Document ids = docstore::Document::array();
  for (const auto& id : file_ids) ids.push_back(id.to_string());
  return database::in_transaction(**db, "delete workspace file", [&](const database::Store& tx) -> StatusOr<void> {
    if (auto r = tx.remove_where(objects::WorkspaceFolderGroupLink::kTable, docstore::Filter::in("folder_id", ids)); !r) {
      return db_failure("Failed to delete folder links: ", r.error());
    }
    for (const auto& id : file_ids) {
      if (auto r = tx.remove(id); !r) return db_failure("Failed to delete workspace file: ", r.error());
    }
    for (const auto& id : artifact_ids) {
      if (auto r = tx.remove(id); !r) return db_failure("Failed to delete file artifact: ", r.error());
    }
    return {};
  });
}

}  // namespace olv::dashboard_server::routes
