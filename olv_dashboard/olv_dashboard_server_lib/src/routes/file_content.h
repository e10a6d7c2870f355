#pragma once

// The content side of workspace files that several operations share: the
// download link of a file the caller may read, and the removal of stored
// objects before entries are deleted.

#include <optional>
#include <string>
#include <vector>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/store.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/artifact.h"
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
// Removes the artifact's object from the endpoint that holds it.
StatusOr<void> delete_artifact_object(const objects::Artifact& artifact);

}  // namespace olv::dashboard_server::routes

namespace olv::dashboard_server::routes {

// The number of entries whose parent is the entry; Internal on failure.
StatusOr<std::int64_t> child_count(const database::Store& store, const RecordId& file_id);
// One transaction: the folder links naming the entries, the entries in the
// given order, then the artifact records.
StatusOr<void> delete_entry_records(const std::vector<RecordId>& file_ids, const std::vector<RecordId>& artifact_ids);

}  // namespace olv::dashboard_server::routes
