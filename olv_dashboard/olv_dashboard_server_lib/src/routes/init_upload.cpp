// InitUpload: checks the caller, opens an upload at the workspace's active
// endpoint and records a pending artifact; the chunks follow through
// UploadChunk. The workspace, the caller's right and the group the artifact
// names are checked again in the transaction that records the artifact; a
// refusal there gives the storage upload up, so a workspace or group deleted
// meanwhile keeps nothing of it.
#include <chrono>

#include "olv_dashboard/olv_dashboard_server_lib/src/artifacts/storage.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/database/transaction.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/artifact_endpoint_access.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/artifacts.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/file_content.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/permissions.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/upload_bounds.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/text.h"
#include "platform/crypto/uuid.h"
#include "platform/time/timestamp.h"

namespace olv::dashboard_server::routes {

using utils::fail;
using utils::StatusCode;

namespace {

// Workspace files are uploaded through their own operations, which check the
// file's workspace and the caller's grants; a plain upload must not pose as one
// (a replacement would otherwise reach another workspace's file).
bool reserved_resource_type(std::string_view type) {
  // The match is exact and case-sensitive, so the caller has to trim the type first; otherwise "
  // workspace_file" would pass as a different type.
  return type == "workspace_file" || type == "workspace_file_replacement";
}

}  // namespace

StatusOr<pb::InitUploadReply> init_upload(const RecordId& caller, const pb::InitUploadObj& request) {
  if (auto bounded = check_upload_request(request.filename, request.file_size, request.metadata); !bounded) {
    return std::unexpected(bounded.error());
  }
  std::optional<std::string> resource_type;
  if (request.resource_type) {
    std::string_view trimmed = utils::trim_white_space(*request.resource_type);
    // A type made only of white space counts as not given: "   " leaves resource_type unset, while
    // " model " is stored as "model".
    if (!trimmed.empty()) resource_type = std::string(trimmed);
  }
  if (resource_type && reserved_resource_type(*resource_type)) {
    return fail(StatusCode::InvalidArgument,
                "Resource type " + *resource_type + " is reserved for workspace file uploads");
  }
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  // Takes the store as a parameter so that the same checks run twice: once on the plain store
  // before anything is opened in storage, and once on the transaction's store just before the
  // record is created.
  const auto allowed = [&](const database::Store& store) -> StatusOr<void> {
    auto workspace = load_workspace(store, request.workspace_id);
    if (!workspace) return std::unexpected(workspace.error());
    if (auto may = permissions::require_permission(store, *workspace->id, caller, "manage_models"); !may) return may;
    if (request.group_id) {
      // The group is looked up together with the workspace's own id, not by the group id alone.
      auto group = permissions::group_exists(store, *workspace->id, utils::record_id("group", *request.group_id));
      if (!group) return std::unexpected(group.error());
    }
    return {};
  };
  if (auto may = allowed((*db)->store()); !may) return std::unexpected(may.error());
  // This id goes into the object key, the artifact record and the reply, so all three refer to the
  // same upload.
  const std::string upload_id = crypto::uuid_v4();
  const std::string user_key = utils::record_key_literal(caller);
  auto endpoint = active_artifact_endpoint(request.workspace_id);
  if (!endpoint) return std::unexpected(endpoint.error());
  // Tested before the storage upload is opened, since the id is dereferenced for the record
  // further down and a failure here leaves nothing to give up.
  if (!endpoint->id) return fail(StatusCode::Internal, "Active artifact endpoint is missing an id");

  const std::string key = artifacts::object_key(endpoint->config, request.workspace_id, request.group_id, user_key,
                                                upload_id, request.filename);
  // From here on storage holds an open upload. The returns above need no cleanup, but a failure
  // after this point has to abort it.
  auto store_upload_id = artifacts::create_multipart_upload(endpoint->config, key, request.content_type);
  if (!store_upload_id) return std::unexpected(store_upload_id.error());

  objects::Artifact artifact;
  artifact.upload_id = upload_id;
  artifact.filename = request.filename;
  artifact.object_key = key;
  artifact.public_url = artifacts::public_url(endpoint->config, key);
  artifact.content_type = request.content_type;
  artifact.file_size = request.file_size;
  artifact.uploaded_size = 0;
  artifact.workspace_id = request.workspace_id;
  artifact.group_id = request.group_id;
  artifact.user_id = user_key;
  // The record starts as pending with zero bytes uploaded; file_size holds the size the client
  // announced, not a measured one.
  artifact.status = "pending";
  artifact.is_complete = false;
  artifact.created_at = timestamps::rfc3339_utc(std::chrono::time_point_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now()));
  // Storage's own id for the multipart upload, distinct from upload_id, which is generated here
  // and returned to the client. It must be set before the transaction, because the abort path is
  // handed this same artifact.
  artifact.s3_multipart_upload_id = std::move(*store_upload_id);
  artifact.artifact_endpoint_id = *endpoint->id;
  artifact.resource_type = std::move(resource_type);
  artifact.metadata.insert(request.metadata.begin(), request.metadata.end());

  // Repeating the checks inside the transaction covers the time spent on the storage call, during
  // which the workspace, the group or the caller's right may have gone.
  auto created = database::in_transaction(**db, "init upload", [&](const database::Store& tx) -> StatusOr<objects::Artifact> {
    if (auto may = allowed(tx); !may) return std::unexpected(may.error());
    auto record = tx.create(artifact);
    if (!record) return db_failure("Failed to create artifact record: ", record.error());
    return std::move(*record);
  });
  if (!created) {
    // Uses the local artifact, since a failed transaction returns no record. The reply carries the
    // transaction's error, and the outcome of the abort is not reported.
    abort_upload(artifact, *endpoint);
    return std::unexpected(created.error());
  }
  pb::InitUploadReply reply;
  reply.upload_id = upload_id;
  reply.result = "ok";
  reply.status = "upload initialized";
  // The record id comes from the created record, not from the local artifact, whose id was never
  // set.
  reply.artifact_id = created->id ? utils::record_key_literal(*created->id) : std::string();
  reply.object_key = key;
  return reply;
}

}  // namespace olv::dashboard_server::routes
