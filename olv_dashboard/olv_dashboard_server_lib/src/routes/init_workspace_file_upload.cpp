// InitWorkspaceFileUpload: a new file where the caller may write. The storage
// upload is opened first; then the artifact and the file entry appear
// together, in one write transaction that finds the workspace, reads the
// caller's access and places the entry again. A refusal there gives the
// storage upload up, so a workspace deleted meanwhile keeps nothing of it.
#include <chrono>

#include "olv_dashboard/olv_dashboard_server_lib/src/artifacts/storage.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/database/transaction.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/artifact.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/artifact_endpoint_access.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/file_content.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/permissions.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/upload_bounds.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_file_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_files.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/time.h"
#include "platform/crypto/uuid.h"
#include "platform/time/timestamp.h"

namespace olv::dashboard_server::routes {

using utils::fail;
using utils::StatusCode;

// Differs from a replacement in that two records are made: the pending artifact and the file entry
// that points to it. The place closure decides path, name and parent, first as an early check
// whose result is dropped, then in the transaction, whose result is the one written.
StatusOr<pb::InitUploadReply> init_workspace_file_upload(const RecordId& caller,
                                                         const pb::InitWorkspaceFileUploadObj& request) {
  if (auto bounded = check_upload_request(request.filename, request.file_size, request.metadata); !bounded) {
    return std::unexpected(bounded.error());
  }
  const RecordId workspace_id = utils::record_id("workspace", request.workspace_id);
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  // Everything that depends on the tree or on the caller's rights belongs in this closure, because
  // it is the part that is decided again inside the transaction.
  const auto place = [&](const database::Store& store) -> StatusOr<NewEntryPlace> {
    if (auto found = permissions::require_workspace(store, workspace_id); !found) return std::unexpected(found.error());
    // The same extension id goes into the access context, the placement, the object key and the
    // file entry. Changing it in one of them alone would check one owner and record another.
    auto context = access_context_for_user(store, caller, workspace_id, request.extension_id);
    if (!context) return std::unexpected(context.error());
    return place_new_entry(store, workspace_id, request.parent_id, request.filename, request.extension_id, *context,
                           "Cannot upload to this path");
  };
  // Decided before the storage is touched, and again where the entry is written.
  if (auto placed = place((*db)->store()); !placed) return std::unexpected(placed.error());

  // A fresh random id for each call, so two uploads of the same file name are told apart. It is
  // passed to the object key, stored in the artifact and returned to the client.
  const std::string upload_id = crypto::uuid_v4();
  const std::string user_key = utils::record_key_literal(caller);
  auto endpoint = active_artifact_endpoint(request.workspace_id);
  if (!endpoint) return std::unexpected(endpoint.error());
  // Tested while nothing is open in storage; the artifact below dereferences this id.
  if (!endpoint->id) return fail(StatusCode::Internal, "Active artifact endpoint is missing an id");
  const std::string key = artifacts::object_key(endpoint->config, request.workspace_id, request.extension_id, user_key,
                                                upload_id, request.filename);
  // The returned id is kept in the artifact, which is what abort_upload receives if the records
  // cannot be written.
  auto storage_upload = artifacts::create_multipart_upload(endpoint->config, key, request.content_type);
  if (!storage_upload) return std::unexpected(storage_upload.error());

  objects::Artifact artifact;
  artifact.upload_id = upload_id;
  artifact.filename = request.filename;
  artifact.object_key = key;
  artifact.public_url = objects::public_url(endpoint->config, key);
  artifact.content_type = request.content_type;
  artifact.file_size = request.file_size;
  artifact.workspace_id = request.workspace_id;
  artifact.user_id = user_key;
  // No content has been sent to the storage upload yet; both records are written ahead of the
  // bytes.
  artifact.status = "pending";
  artifact.created_at = timestamps::rfc3339_utc(std::chrono::system_clock::now());
  artifact.s3_multipart_upload_id = std::move(*storage_upload);
  artifact.artifact_endpoint_id = *endpoint->id;
  artifact.resource_type = "workspace_file";
  artifact.metadata.insert(request.metadata.begin(), request.metadata.end());

  // The parent may have been renamed, moved or deleted since, the workspace
  // deleted, the caller's grant withdrawn.
  std::string artifact_key;
  // Both creations return their error out of this body, so a file entry that cannot be stored
  // fails the whole transaction and leads to abort_upload below.
  auto done = database::in_transaction(**db, "workspace file upload", [&](const database::Store& tx) -> StatusOr<void> {
    auto placed = place(tx);
    if (!placed) return std::unexpected(placed.error());
    // The artifact has to be created before the file, as the file entry takes its id from the
    // stored record.
    auto created = tx.create(artifact);
    if (!created) return db_failure("Failed to create artifact record: ", created.error());
    // Set from inside the transaction but read only after done has been found good, so the key of
    // a failed attempt does not reach the client.
    if (created->id) artifact_key = utils::record_key_string(*created->id);
    objects::WorkspaceFile file;
    file.workspace_id = workspace_id;
    // An entry without a parent leaves parent_id unset. With one, the id comes from the parent as
    // placed in this transaction, not from the request.
    if (placed->parent) file.parent_id = placed->parent->id;
    file.path = std::move(placed->path);
    file.name = std::move(placed->name);
    file.kind = "file";
    file.owner_user_id = caller;
    file.extension_id = request.extension_id;
    file.artifact_id = created->id;
    file.content_type = request.content_type;
    file.file_size = request.file_size;
    // One clock reading serves both fields, so a new file starts with equal times.
    file.timestamp_created = file.timestamp_updated = utils::get_unix_time();
    if (auto r = tx.create(file); !r) return db_failure("Failed to create workspace file: ", r.error());
    return {};
  });
  if (!done) {
    // The records are refused but the multipart upload is still open in storage, outside the
    // transaction's reach, and has to be given up separately.
    abort_upload(artifact, *endpoint);
    return std::unexpected(done.error());
  }
  return pb::InitUploadReply{upload_id, "ok", "upload initialized", artifact_key, key};
}

}  // namespace olv::dashboard_server::routes
