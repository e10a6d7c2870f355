/*
 * Ties workspace entries to their stored objects through the artifact record an entry names.
 * Storage takes no part in a database transaction, so a deletion runs in steps:
 * remove_entry_contents removes objects and reports them, delete_entry_records deletes the records
 * in one transaction and answers the content that step missed, and remove_left_contents clears
 * that after the commit. Cancelled uploads follow the same order, with records removed by
 * cancel_open_uploads and storage freed afterwards from the returned copies.
 */
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/file_content.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <unordered_set>

#include "olv_dashboard/olv_dashboard_server_lib/src/artifacts/storage.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/database/transaction.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/artifact_endpoint_access.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/time.h"
#include "platform/log/log.h"

namespace olv::dashboard_server::routes {

using utils::fail;
using utils::StatusCode;

namespace {
// Sets both the life of the signed link and the expiry reported with it, so the two agree.
constexpr std::uint64_t kLinkSeconds = 3600;
constexpr std::string_view kLogTarget = "olv_dashboard_server_lib::routes::file_content";
}

// The result has two layers to test: the outer one is a failed read, the inner one an absent
// artifact. An entry without an artifact id costs no query.
StatusOr<std::optional<objects::Artifact>> file_artifact(const database::Store& store,
                                                         const objects::WorkspaceFile& file) {
  if (!file.artifact_id) return std::optional<objects::Artifact>();
  auto found = store.get<objects::Artifact>(*file.artifact_id);
  if (!found) return read_failure("Failed to query artifact: ", "Failed to take artifact: ", found.error());
  return std::move(*found);
}

// Depends on the endpoint lookup succeeding. A caller that deletes endpoint records as well, as
// delete_workspace does, has to read them beforehand and use the overload below.
StatusOr<void> delete_artifact_object(const objects::Artifact& artifact) {
  auto endpoint = artifact_endpoint_for_artifact(artifact);
  if (!endpoint) return std::unexpected(endpoint.error());
  return delete_artifact_object(artifact, *endpoint);
}

StatusOr<void> delete_artifact_object(const objects::Artifact& artifact, const objects::ArtifactEndpoint& endpoint) {
  // Parts of an unfinished multipart upload are held apart from the object, so deleting the object
  // alone would not free them. A failed abort does not stop the deletion, and the result is that
  // of delete_object alone.
  if (!artifact.is_complete && artifact.s3_multipart_upload_id) {
    if (auto r = artifacts::abort_multipart_upload(endpoint.config, artifact.object_key, *artifact.s3_multipart_upload_id);
        !r) {
      olv::log::warn(kLogTarget, "open upload {} of a deleted artifact stays: {}", artifact.upload_id, r.error().message);
    }
  }
  return artifacts::delete_object(endpoint.config, artifact.object_key);
}

namespace {

// Takes the lookup's result instead of an endpoint, so a failed lookup ends in the same warning as
// a failed abort.
void abort_upload_at(const objects::Artifact& artifact, const StatusOr<objects::ArtifactEndpoint>& endpoint) {
  if (!artifact.s3_multipart_upload_id) return;
  auto aborted = endpoint ? artifacts::abort_multipart_upload(endpoint->config, artifact.object_key,
                                                              *artifact.s3_multipart_upload_id)
                          : StatusOr<void>(std::unexpected(endpoint.error()));
  if (!aborted) {
    olv::log::warn(kLogTarget, "cancelled upload {} stays in storage: {}", artifact.upload_id, aborted.error().message);
  }
}

}  // namespace

void abort_uploads(const std::vector<objects::Artifact>& artifacts) {
  for (const auto& artifact : artifacts) {
    // Tested here as well because the lookup is an argument and runs before the callee's own test;
    // artifacts without a multipart upload thus cause no lookup.
    if (artifact.s3_multipart_upload_id) abort_upload_at(artifact, artifact_endpoint_for_artifact(artifact));
  }
}

void abort_upload(const objects::Artifact& artifact, const objects::ArtifactEndpoint& endpoint) {
  abort_upload_at(artifact, endpoint);
}

// The workspace comes in two forms because artifacts hold its key as text while entries refer to
// its record. Both must name the same workspace.
StatusOr<std::vector<objects::Artifact>> cancel_open_uploads(const database::Store& tx, const RecordId& workspace,
                                                             std::string_view workspace_key, const RecordId& user) {
  auto open = tx.select<objects::Artifact>({database::text_is("workspace_id", std::string(workspace_key)) &&
                                                database::text_is("user_id", utils::record_key_literal(user)) &&
                                                docstore::Filter::eq("is_complete", false),
                                            {},
                                            {}});
  if (!open) return db_failure("Failed to cancel open uploads: ", open.error());
  for (const auto& artifact : *open) {
    if (!artifact.id) continue;
    if (auto r = tx.remove(*artifact.id); !r) return db_failure("Failed to cancel open uploads: ", r.error());
    if (artifact.resource_type != "workspace_file") continue;
    // Matches only an entry that names the cancelled artifact. If an entry names finished artifact
    // A while upload B is open, cancelling B leaves that entry in place.
    const auto pending_entry = database::refers_to("workspace_id", workspace) &&
                               database::refers_to("artifact_id", *artifact.id) && database::text_is("kind", "file");
    if (auto r = tx.remove_where(objects::WorkspaceFile::kTable, pending_entry); !r) {
      return db_failure("Failed to cancel open uploads: ", r.error());
    }
  }
  return std::move(*open);
}

StatusOr<olv_dashboard::CreateArtifactDownloadLinkReply> file_download_link(const objects::WorkspaceFile& file,
                                                                            const WorkspaceFileAccessContext& context) {
  // Checked first, so a caller who may not read the path gets the same answer whether or not there
  // is content.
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
  // Answers 0 when the clock reads 0 or the sum would wrap. A time of 1000000 gives 1003600; the
  // largest value less 3599 gives 0.
  reply.expires_at_unix = now == 0 || now > std::numeric_limits<std::uint64_t>::max() - kLinkSeconds ? 0 : now + kLinkSeconds;
  reply.filename = (*artifact)->filename;
  reply.file_size = (*artifact)->file_size;
  reply.content_type = (*artifact)->content_type.value_or("");
  return reply;
}

// Counts direct children only, not entries further down.
StatusOr<std::int64_t> child_count(const database::Store& store, const RecordId& file_id) {
  auto count = store.count(objects::WorkspaceFile::kTable, database::refers_to("parent_id", file_id));
  if (!count) return read_failure("Failed to query child files: ", "Failed to take child count: ", count.error());
  return *count;
}

// Touches storage only; the records stay until delete_entry_records runs.
StatusOr<std::vector<RemovedContent>> remove_entry_contents(const database::Store& store,
                                                            const std::vector<objects::WorkspaceFile>& entries) {
  std::vector<RemovedContent> removed;
  for (const auto& entry : entries) {
    auto artifact = file_artifact(store, entry);
    if (!artifact) return std::unexpected(artifact.error());
    if (!*artifact) continue;
    if (auto r = delete_artifact_object(**artifact); !r) return std::unexpected(r.error());
    // Keeps the entry with the artifact it named at this moment, which delete_entry_records later
    // compares with the entry's current state.
    removed.push_back({entry, std::move(**artifact)});
  }
  return removed;
}

StatusOr<std::vector<objects::Artifact>> delete_entry_records(const RecordId& workspace, const CollectDeletion& collect,
                                                              const std::vector<RemovedContent>& removed) {
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  std::vector<objects::Artifact> left;
  auto done = database::in_transaction(**db, "delete workspace file", [&](const database::Store& tx) -> StatusOr<void> {
    auto set = collect(tx);
    if (!set) return std::unexpected(set.error());
    std::unordered_set<std::string> in_set;
    for (const auto& file : *set) {
      if (file.id) in_set.insert(file.id->to_string());
    }
    std::unordered_set<std::string> removed_artifacts;
    for (const auto& [entry, artifact] : removed) {
      if (artifact.id) removed_artifacts.insert(artifact.id->to_string());
      // The entry was in the first set but not in this one, for example because it was moved out
      // of the folder in between.
      if (!entry.id || in_set.contains(entry.id->to_string())) continue;
      auto now = tx.get<objects::WorkspaceFile>(*entry.id);
      if (!now) return db_failure("Failed to delete workspace file: ", now.error());
      // Joins the set only if it still exists in this workspace and still names the removed
      // content. An entry that named A and now names B has new content and is kept.
      if (*now && (*now)->workspace_id == workspace && (*now)->artifact_id == artifact.id) set->push_back(std::move(**now));
    }
    // Path length serves as depth, since a path below a folder starts with the folder's path:
    // "/a/b" (4) goes before "/a" (2). Sorting waits until the moved entries have been added.
    std::stable_sort(set->begin(), set->end(),
                     [](const auto& a, const auto& b) { return a.path.size() > b.path.size(); });
    docstore::Document ids = docstore::Document::array();
    std::vector<RecordId> artifact_ids;
    std::unordered_set<std::string> named;
    for (const auto& file : *set) {
      if (!file.id) return fail(StatusCode::Internal, "Workspace file missing id");
      ids.push_back(file.id->to_string());
      // Entries that share an artifact contribute its id once, so it is read and removed once.
      if (!file.artifact_id || !named.insert(file.artifact_id->to_string()).second) continue;
      artifact_ids.push_back(*file.artifact_id);
      // The object is already gone. Other artifacts are read now, before their records are deleted
      // below, because removing their objects still needs the object key.
      if (removed_artifacts.contains(file.artifact_id->to_string())) continue;
      auto late = file_artifact(tx, file);
      if (!late) return std::unexpected(late.error());
      if (*late) left.push_back(std::move(**late));
    }
    // One statement covers the whole set.
    if (auto r = tx.remove_where(objects::WorkspaceFolderGroupLink::kTable, docstore::Filter::in("folder_id", ids)); !r) {
      return db_failure("Failed to delete folder links: ", r.error());
    }
    for (const auto& file : *set) {
      if (auto r = tx.remove(*file.id); !r) return db_failure("Failed to delete workspace file: ", r.error());
    }
    for (const auto& id : artifact_ids) {
      if (auto r = tx.remove(id); !r) return db_failure("Failed to delete file artifact: ", r.error());
    }
    return {};
  });
  // A failed transaction also drops the collected artifacts, so no object is removed on the
  // strength of a deletion that did not commit.
  if (!done) return std::unexpected(done.error());
  return left;
}

// Call only after the commit. One failure does not keep the remaining objects from being tried.
void remove_left_contents(const std::vector<objects::Artifact>& artifacts) {
  for (const auto& artifact : artifacts) {
    if (auto r = delete_artifact_object(artifact); !r) {
      olv::log::warn(kLogTarget, "object {} of a deleted workspace file stays: {}", artifact.object_key, r.error().message);
    }
  }
}

}  // namespace olv::dashboard_server::routes
