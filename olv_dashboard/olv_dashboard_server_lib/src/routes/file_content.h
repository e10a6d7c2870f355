#pragma once

// The content side of workspace files that several operations share: the
// download link of a file the caller may read, and the removal of stored
// objects and records when entries are deleted.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/store.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/artifact.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/artifact_endpoint.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/workspace_file.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_file_access.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/status.h"
#include "olv_dashboard/proto/messages.h"

namespace olv::dashboard_server::routes {

// A link valid for an hour to the completed content of the file, when the
// context may read its path.
StatusOr<olv_dashboard::CreateArtifactDownloadLinkReply> file_download_link(const objects::WorkspaceFile& file,
                                                                            const WorkspaceFileAccessContext& context);

// The artifact record the entry names, none when it has none or the record is gone.
StatusOr<std::optional<objects::Artifact>> file_artifact(const database::Store& store,
                                                         const objects::WorkspaceFile& file);
// Removes the artifact's object from the endpoint that holds it, and an upload
// of it still open (that upload's failure is only logged).
StatusOr<void> delete_artifact_object(const objects::Artifact& artifact);
// The same on the endpoint already looked up for it.
StatusOr<void> delete_artifact_object(const objects::Artifact& artifact, const objects::ArtifactEndpoint& endpoint);
// Gives up the uploads of these artifacts in their storage; failures are
// logged only, as their records are gone already.
void abort_uploads(const std::vector<objects::Artifact>& artifacts);
// The same for one artifact on the endpoint already looked up for it (which
// a deletion meanwhile may have taken from the store).
void abort_upload(const objects::Artifact& artifact, const objects::ArtifactEndpoint& endpoint);
// Inside the transaction that takes a user out of a workspace: the user's
// uploads there that are still open end. Their artifact records go, and so
// does the entry a new file's upload created; answers the artifacts, whose
// storage uploads the caller gives up after the commit.
StatusOr<std::vector<objects::Artifact>> cancel_open_uploads(const database::Store& tx, const RecordId& workspace,
                                                             std::string_view workspace_key, const RecordId& user);

// The number of entries whose parent is the entry; Internal on failure.
StatusOr<std::int64_t> child_count(const database::Store& store, const RecordId& file_id);

// An entry whose content a deletion removed before its transaction.
struct RemovedContent {
  objects::WorkspaceFile entry;
  objects::Artifact artifact;
};
// Removes the objects of the entries' artifacts in order, skipping entries
// whose artifact record is gone; the first failure ends it.
StatusOr<std::vector<RemovedContent>> remove_entry_contents(const database::Store& store,
                                                            const std::vector<objects::WorkspaceFile>& entries);
// A deletion's records in one write transaction. `collect` reads inside it
// the entries to delete (the target as it is now, and what lies below it) or
// refuses; the entries of `removed` that still name that content go too,
// wherever they are now, as their content is gone. Then the folder links
// naming the entries, the entries (deepest first) and the artifact records
// they name are deleted. Answers the artifacts of content that reached the
// set after its objects were removed: those objects are still to be removed.
using CollectDeletion = std::function<StatusOr<std::vector<objects::WorkspaceFile>>(const database::Store&)>;
StatusOr<std::vector<objects::Artifact>> delete_entry_records(const RecordId& workspace, const CollectDeletion& collect,
                                                              const std::vector<RemovedContent>& removed);
// Removes the objects of artifacts whose records a committed deletion took;
// failures are logged only.
void remove_left_contents(const std::vector<objects::Artifact>& artifacts);

}  // namespace olv::dashboard_server::routes
