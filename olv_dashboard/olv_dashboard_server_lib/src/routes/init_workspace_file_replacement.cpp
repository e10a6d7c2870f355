// InitWorkspaceFileReplacement: new content for an existing file. Only the
// replacement artifact is made here; the file takes it when its upload
// completes. The workspace, the file and the caller's right to write it are
// checked before the storage upload opens and again in the transaction that
// records the artifact; a refusal there gives the storage upload up.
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
#include "platform/crypto/uuid.h"
#include "platform/time/timestamp.h"

namespace olv::dashboard_server::routes {

using utils::fail;
using utils::StatusCode;

// Runs in three stages: a check against the current store, the opening of the storage upload, and
// the recording of the pending artifact. The same closure, replaced, judges the file in the first
// and last stage. The file record is only read here; the link from artifact to file is kept in the
// artifact's metadata.
StatusOr<pb::InitUploadReply> init_workspace_file_replacement(const RecordId& caller,
                                                              const pb::InitWorkspaceFileReplacementObj& request) {
  // Bounds on name, size and metadata need neither database nor storage, so a request outside them
  // is turned away before either is touched.
  if (auto bounded = check_upload_request(request.filename, request.file_size, request.metadata); !bounded) {
    return std::unexpected(bounded.error());
  }
  const RecordId workspace_id = utils::record_id("workspace", request.workspace_id);
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  // Answers the file to be replaced, or the reason it may not be. The store is a parameter so that
  // one set of rules serves both the plain read and the transaction; a rule added here applies to
  // both.
  const auto replaced = [&](const database::Store& store) -> StatusOr<objects::WorkspaceFile> {
    if (auto found = permissions::require_workspace(store, workspace_id); !found) return std::unexpected(found.error());
    auto file = file_by_id(store, workspace_id, request.file_id);
    if (!file) return std::unexpected(file.error());
    if (file->kind != "file") return fail(StatusCode::FailedPrecondition, "Only files can be replaced");
    // No extension is named, so access is that of the user alone; init_workspace_file_upload
    // passes the request's extension at this place.
    auto context = access_context_for_user(store, caller, workspace_id, std::nullopt);
    if (!context) return std::unexpected(context.error());
    // The path comes from the stored file, not from the request, so the right is judged where the
    // file lies at the moment of the read.
    if (!can_access_path(*context, file->path, true)) {
      return fail(StatusCode::PermissionDenied, "Cannot replace this workspace file");
    }
    return file;
  };
  if (auto file = replaced((*db)->store()); !file) return std::unexpected(file.error());

  const std::string upload_id = crypto::uuid_v4();
  const std::string user_key = utils::record_key_literal(caller);
  auto endpoint = active_artifact_endpoint(request.workspace_id);
  if (!endpoint) return std::unexpected(endpoint.error());
  // The id is dereferenced for the artifact below. Testing it before the storage upload is opened
  // means this refusal has nothing to give up.
  if (!endpoint->id) return fail(StatusCode::Internal, "Active artifact endpoint is missing an id");
  const std::string key =
      artifacts::object_key(endpoint->config, request.workspace_id, std::nullopt, user_key, upload_id, request.filename);
  // From here on a multipart upload is open in storage, so a failure after this line has to pass
  // through abort_upload.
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
  artifact.status = "pending";
  artifact.created_at = timestamps::rfc3339_utc(std::chrono::system_clock::now());
  artifact.s3_multipart_upload_id = std::move(*storage_upload);
  artifact.artifact_endpoint_id = *endpoint->id;
  artifact.resource_type = "workspace_file_replacement";
  // The client's entries go in first. The assignment that follows overwrites an entry the client
  // sent under the same name, so the file id is the one that was checked.
  artifact.metadata.insert(request.metadata.begin(), request.metadata.end());
  artifact.metadata["replacement_workspace_file_id"] = request.file_id;

  auto created = database::in_transaction(**db, "workspace file replacement upload",
                                          [&](const database::Store& tx) -> StatusOr<objects::Artifact> {
    auto file = replaced(tx);
    if (!file) return std::unexpected(file.error());
    // The additions go into a copy; the outer artifact stays as it was built, for abort_upload to
    // use if the transaction fails.
    objects::Artifact record = artifact;
    // The old artifact is read inside the transaction, since another replacement may have
    // completed after the first check. A file without an artifact adds no such entry.
    if (file->artifact_id) {
      record.metadata["replacement_old_artifact_id"] = utils::record_key_string(*file->artifact_id);
    }
    auto stored = tx.create(record);
    if (!stored) return db_failure("Failed to create replacement artifact record: ", stored.error());
    return std::move(*stored);
  });
  if (!created) {
    // The artifact carries the object key and multipart upload id that identify what was opened.
    // The error answered is the transaction's own.
    abort_upload(artifact, *endpoint);
    return std::unexpected(created.error());
  }
  // The id is optional in the record type; without one the reply carries an empty artifact key
  // instead of dereferencing nothing.
  const std::string artifact_key = created->id ? utils::record_key_string(*created->id) : std::string();
  return pb::InitUploadReply{upload_id, "ok", "replacement upload initialized", artifact_key, key};
}

}  // namespace olv::dashboard_server::routes
