#pragma once

// Who may fetch an artifact, and which model still names one.

#include <optional>
#include <string>
#include <string_view>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/store.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/artifact.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/status.h"

namespace olv::dashboard_server::routes {

using database::RecordId;
using utils::StatusOr;

// Managers of the workspace's models (and, for extension artifacts, of its
// extensions) may fetch any of its artifacts; anyone else only one that a
// model or extension of their resource snapshot names. `artifact_id` is the
// requested id text.
StatusOr<void> user_can_download_artifact(const RecordId& user, const objects::Artifact& artifact,
                                          std::string_view artifact_id);

// The key of the first model listed by the workspace whose dashboard-artifact
// entry names the artifact ("unknown" for a model without id); none when no
// model does. Read through the given store (the deletion's transaction).
StatusOr<std::optional<std::string>> workspace_model_references_artifact(const database::Store& store,
                                                                         std::string_view workspace_key,
                                                                         std::string_view artifact_id);

// Does a stored model entry (its JSON form) name the artifact as its file or
// its projector file?
bool entry_names_artifact(const database::Value& entry, std::string_view artifact_id);

}  // namespace olv::dashboard_server::routes
