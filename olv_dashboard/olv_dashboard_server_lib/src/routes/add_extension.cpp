// AddExtension: an extension of a workspace, whose own extension id must be
// new among the workspace's extensions (compared byte for byte).
#include <algorithm>

#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resource_families.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resource_objects.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resources.h"

namespace olv::dashboard_server::routes {

namespace {
// Adding an extension goes through the shared resources::add, with a prepare callback that builds
// the record and refuses an extension id already used in the workspace, and a link callback that
// does nothing.
constexpr resources::AddKind kAddExtension{"extension", "extensions", "manage_extensions", "Update workspace error: ",
                                        true};
}

StatusOr<pb::ObjectAddedReply> add_extension(const RecordId& caller, const pb::AddExtensionObj& request) {
  if (!request.extension) return utils::fail(utils::StatusCode::NotFound, "Extension object not found");
  auto prepare = [&](const database::Store& tx, const objects::Workspace& workspace) -> StatusOr<objects::Extension> {
    objects::Extension extension = resources::extension_from_object(*request.extension);
    // With no extensions listed nothing can clash, so the query is skipped.
    if (workspace.extensions.empty()) return extension;
    // Read through the store handed to prepare, and limited to the ids this workspace lists: the
    // same extension id in another workspace is no conflict.
    auto listed = tx.select<objects::Extension>({database::id_in(workspace.extensions), {}, {}});
    if (!listed) return read_failure("Failed to query extensions: ", "Failed to take extensions result: ", listed.error());
    const bool taken = std::any_of(listed->begin(), listed->end(), [&](const objects::Extension& other) {
      // This compares the extension's own id, not the record id. With "notes" listed, a new
      // "notes" is refused while "Notes" is accepted.
      return other.extension_id == extension.extension_id;
    });
    if (taken) {
      return utils::fail(utils::StatusCode::AlreadyExists,
                         "Extension id " + extension.extension_id + " already exists in workspace");
    }
    return extension;
  };
  auto link = [](const database::Store&, const RecordId&) -> StatusOr<void> { return {}; };
  return resources::add<objects::Extension>(kAddExtension, caller, request.workspace_id, prepare, link);
}

}  // namespace olv::dashboard_server::routes
