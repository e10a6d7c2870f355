// UploadChunk: the one operation that receives the bytes of every upload
// (artifacts, new workspace files and content replacements). A chunk is taken
// only at the recorded size and as the next part, so a chunk sent again is
// refused instead of counted twice; calls for one upload run one at a time.
// Once the declared size is reached the storage upload is completed and a
// pending content replacement applied; the chunk that completes a workspace
// file's upload needs the uploader's right to write the file still, and an
// empty chunk finishes an upload whose object already stands complete.
#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "olv_dashboard/olv_dashboard_server_lib/src/artifacts/storage.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/database/transaction.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/artifact.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/workspace_file.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/artifact_endpoint_access.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_file_access.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_files.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/text.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/time.h"

namespace olv::dashboard_server::routes {

using utils::fail;
using utils::StatusCode;

namespace {

// One lock per upload id while some call holds or waits for it.
class UploadLocks {
 public:
  std::shared_ptr<std::mutex> lock_for(const std::string& upload_id) {
    std::lock_guard guard(mutex_);
    auto& slot = locks_[upload_id];
    auto lock = slot.lock();
    if (!lock) slot = lock = std::make_shared<std::mutex>();
    if (locks_.size() > 1024) std::erase_if(locks_, [](const auto& e) { return e.second.expired(); });
    return lock;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::weak_ptr<std::mutex>> locks_;
};

UploadLocks& upload_locks() {
  static UploadLocks locks;
  return locks;
}

pb::UploadChunkReply chunk_reply(const objects::Artifact& artifact, std::string status) {
  pb::UploadChunkReply reply;
  reply.result = "ok";
  reply.status = std::move(status);
  reply.bytes_received = artifact.uploaded_size;
  reply.is_complete = artifact.is_complete;
  if (artifact.is_complete) reply.download_url = artifact.public_url;
  reply.artifact_id = artifact.id ? utils::record_key_literal(*artifact.id) : std::string();
  reply.object_key = artifact.object_key;
  return reply;
}

// Points the workspace file at the completed artifact, removes the artifact it
// replaces (record in the same transaction, object after the commit). Only a
// file of the artifact's own workspace is changed; the file and the artifact
// it held are read inside the transaction that changes them.
StatusOr<void> apply_workspace_file_replacement(const database::Database& db, const objects::Artifact& artifact) {
  auto named = artifact.metadata.find("replacement_workspace_file_id");
  if (named == artifact.metadata.end() || utils::trim_white_space(named->second).empty()) {
    return fail(StatusCode::FailedPrecondition, "Replacement upload is missing workspace file id");
  }
  const RecordId file_id = utils::record_id("workspace_file", named->second);
  std::optional<objects::Artifact> old;
  auto done = database::in_transaction(db, "workspace file replacement", [&](const database::Store& tx) -> StatusOr<void> {
    // An artifact deleted since its upload completed is not put into the
    // file: the file keeps the content it has.
    if (artifact.id) {
      auto still = tx.get<objects::Artifact>(*artifact.id);
      if (!still) return db_failure("Failed to query replacement artifact: ", still.error());
      if (!*still) return fail(StatusCode::NotFound, "Upload not found or not authorized");
    }
    auto file = tx.get<objects::WorkspaceFile>(file_id);
    if (!file) return db_failure("Failed to query replacement workspace file: ", file.error());
    if (!*file) return fail(StatusCode::NotFound, "Replacement workspace file no longer exists");
    if ((*file)->workspace_id != utils::record_id("workspace", artifact.workspace_id)) {
      return fail(StatusCode::NotFound, "Workspace file does not exist in workspace");
    }
    const std::optional<RecordId> old_id = (*file)->artifact_id;
    if (old_id) {
      auto found = tx.get<objects::Artifact>(utils::record_id("artifact", utils::record_key_string(*old_id)));
      if (!found) return db_failure("Failed to query old replacement artifact: ", found.error());
      old = std::move(*found);
    }
    objects::WorkspaceFile updated = std::move(**file);
    updated.artifact_id = artifact.id;
    updated.content_type = artifact.content_type;
    updated.file_size = artifact.file_size;
    updated.timestamp_updated = utils::get_unix_time();
    if (auto r = tx.update(updated); !r) return db_failure("Failed to update replacement workspace file: ", r.error());
    if (old_id) {
      if (auto r = tx.remove(utils::record_id("artifact", utils::record_key_string(*old_id))); !r) {
        return db_failure("Failed to delete old replacement artifact: ", r.error());
      }
    }
    return {};
  });
  if (!done) return done;
  if (old && old->id != artifact.id) {
    auto endpoint = artifact_endpoint_for_artifact(*old);
    if (!endpoint) return std::unexpected(endpoint.error());
    if (auto r = artifacts::delete_object(endpoint->config, old->object_key); !r) return r;
  }
  return {};
}

// The chunk that completes an upload of a workspace file needs the uploader
// to be allowed to write the file's path still: a member removed meanwhile,
// or whose grant was withdrawn, does not finish it. A file that is gone
// leaves the completion to decide (a replacement then fails as it does).
StatusOr<void> uploader_may_complete(const database::Store& store, const RecordId& caller,
                                     const objects::Artifact& artifact) {
  const RecordId workspace = utils::record_id("workspace", artifact.workspace_id);
  std::optional<objects::WorkspaceFile> file;
  std::optional<std::string> extension_id;
  std::string_view denied;
  if (artifact.resource_type == "workspace_file" && artifact.id) {
    auto found = store.select_first<objects::WorkspaceFile>(
        {database::refers_to("workspace_id", workspace) && database::refers_to("artifact_id", *artifact.id), {}, {}});
    if (!found) return read_failure("Failed to query workspace file: ", "Failed to take workspace file: ", found.error());
    file = std::move(*found);
    if (file) extension_id = file->extension_id;
    denied = "Cannot upload to this path";
  } else if (artifact.resource_type == "workspace_file_replacement") {
    auto named = artifact.metadata.find("replacement_workspace_file_id");
    if (named == artifact.metadata.end() || utils::trim_white_space(named->second).empty()) return {};
    auto found = store.get<objects::WorkspaceFile>(utils::record_id("workspace_file", named->second));
    if (!found) return db_failure("Failed to query replacement workspace file: ", found.error());
    if (*found && (*found)->workspace_id == workspace) file = std::move(*found);
    denied = "Cannot replace this workspace file";
  }
  if (!file) return {};
  auto context = access_context_for_user(caller, workspace, extension_id);
  if (!context) return std::unexpected(context.error());
  if (!can_access_path(*context, file->path, true)) return fail(StatusCode::PermissionDenied, std::string(denied));
  return {};
}

// Writes the artifact back whole; an artifact deleted meanwhile is not
// brought back and the upload counts as gone.
StatusOr<void> write_back(const database::Database& db, const objects::Artifact& artifact) {
  auto written = db.store().update(artifact);
  if (!written) return db_failure("Failed to update artifact: ", written.error());
  if (!*written) return fail(StatusCode::NotFound, "Upload not found or not authorized");
  return {};
}

// Records the upload complete once its object stands, then applies a
// pending replacement. An upload cancelled meanwhile (its record is gone)
// leaves no object behind.
StatusOr<pb::UploadChunkReply> finish_upload(const database::Database& db, const objects::ArtifactEndpoint& endpoint,
                                             objects::Artifact artifact) {
  artifact.is_complete = true;
  artifact.status = "complete";
  if (auto r = write_back(db, artifact); !r) {
    if (r.error().code == StatusCode::NotFound) (void)artifacts::delete_object(endpoint.config, artifact.object_key);
    return std::unexpected(r.error());
  }
  if (artifact.resource_type == "workspace_file_replacement") {
    if (auto r = apply_workspace_file_replacement(db, artifact); !r) return std::unexpected(r.error());
  }
  return chunk_reply(artifact, "upload complete");
}

}  // namespace

StatusOr<pb::UploadChunkReply> upload_chunk(const RecordId& caller, const pb::UploadChunkObj& request) {
  const std::string user_key = utils::record_key_literal(caller);
  auto lock = upload_locks().lock_for(request.upload_id);
  std::lock_guard one_at_a_time(*lock);

  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  auto found = (*db)->store().select_first<objects::Artifact>(
      {database::text_is("upload_id", request.upload_id) && database::text_is("user_id", user_key), {}, {}});
  if (!found) return read_failure("Database query failed: ", "Failed to get artifact: ", found.error());
  if (!*found) return fail(StatusCode::NotFound, "Upload not found or not authorized");
  objects::Artifact artifact = std::move(**found);
  auto endpoint = artifact_endpoint_for_artifact(artifact);
  if (!endpoint) return std::unexpected(endpoint.error());
  if (artifact.is_complete) return chunk_reply(artifact, "upload already complete");

  if (request.offset != artifact.uploaded_size) {
    return fail(StatusCode::InvalidArgument, "Unexpected chunk offset " + std::to_string(request.offset) +
                                                 ", expected " + std::to_string(artifact.uploaded_size));
  }
  if (request.chunk_index != artifact.s3_parts.size()) {
    return fail(StatusCode::InvalidArgument, "Unexpected chunk index " + std::to_string(request.chunk_index) +
                                                 ", expected " + std::to_string(artifact.s3_parts.size()));
  }
  if (!artifact.s3_multipart_upload_id) {
    return fail(StatusCode::FailedPrecondition, "Artifact is missing S3 multipart upload id");
  }
  if (request.chunk_index > 2147483646u) return fail(StatusCode::InvalidArgument, "Chunk index is too large");
  const auto part_number = static_cast<std::int32_t>(request.chunk_index + 1);

  const std::uint64_t length = request.chunk_data.size();
  const bool was_full = artifact.uploaded_size >= artifact.file_size;
  if (was_full || length >= artifact.file_size - artifact.uploaded_size) {
    if (auto allowed = uploader_may_complete((*db)->store(), caller, artifact); !allowed) {
      return std::unexpected(allowed.error());
    }
  }
  if (was_full && length == 0) {
    // A call that ended between the storage's completion and the record
    // write (a crash, a kill) left the object in place: the upload is done.
    auto standing = artifacts::stored_object_size(endpoint->config, artifact.object_key);
    if (!standing) return std::unexpected(standing.error());
    if (*standing && **standing == artifact.uploaded_size) return finish_upload(**db, *endpoint, std::move(artifact));
  }
  const std::string_view bytes(reinterpret_cast<const char*>(request.chunk_data.data()), length);
  // The local folder is written straight from the request: a chunk is up to
  // 64 MiB, and a copy of it costs as much as the write.
  auto etag = objects::effective_provider(endpoint->config) == objects::ArtifactStorageProvider::Local
                  ? artifacts::upload_local_part(artifact.object_key, *artifact.s3_multipart_upload_id, part_number,
                                                 bytes, artifact.uploaded_size)
                  : artifacts::upload_part(endpoint->config, artifact.object_key, *artifact.s3_multipart_upload_id,
                                           part_number, std::string(bytes), artifact.uploaded_size);
  if (!etag) return std::unexpected(etag.error());

  artifact.uploaded_size += length;
  std::erase_if(artifact.s3_parts, [&](const auto& p) { return p.part_number == part_number; });
  artifact.s3_parts.push_back({part_number, std::move(*etag)});
  const bool full = artifact.uploaded_size >= artifact.file_size;
  artifact.status = "uploading";
  if (auto r = write_back(**db, artifact); !r) return std::unexpected(r.error());
  if (!full) return chunk_reply(artifact, "chunk uploaded");

  auto parts = artifact.s3_parts;
  std::stable_sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.part_number < b.part_number; });
  if (auto r = artifacts::complete_multipart_upload(endpoint->config, artifact.object_key,
                                                    *artifact.s3_multipart_upload_id, parts);
      !r) {
    return std::unexpected(r.error());
  }
  return finish_upload(**db, *endpoint, std::move(artifact));
}

}  // namespace olv::dashboard_server::routes
