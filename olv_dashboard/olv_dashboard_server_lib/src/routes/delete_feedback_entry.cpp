// DeleteFeedbackEntry: removes one entry of the workspace; an unknown id, or
// an entry of another workspace, removes nothing and still answers ok.
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/permissions.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspaces.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"

namespace olv::dashboard_server::routes {

// Builds one filter from the request, then checks the caller's permission and removes whatever
// matches in a single transaction. An error from either step is returned from the transaction body
// and becomes the reply.
StatusOr<pb::StandardReply> delete_feedback_entry(const RecordId& caller, const pb::DeleteFeedbackEntryObj& request) {
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  // Both conditions are needed, because the permission below is checked only for the workspace the
  // request names. With the id alone, a caller holding delete_feedback in workspace A could name
  // an entry of workspace B and remove it.
  const auto where = database::id_in({utils::record_id("feedback_entry", request.feedback_id)}) &&
                     database::text_is("workspace_id", request.workspace_id);
  auto done = database::in_transaction(**db, "delete feedback entry", [&](const database::Store& tx) -> StatusOr<void> {
    if (auto allowed = permissions::require_permission(tx, utils::record_id("workspace", request.workspace_id), caller,
                                                       "delete_feedback");
        !allowed) {
      return allowed;
    }
    // No match is not an error here: only a failed removal is reported.
    if (auto r = tx.remove_where("feedback_entry", where); !r) {
      return db_failure("Failed to delete feedback entry: ", r.error());
    }
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return pb::StandardReply{"ok", "success"};
}

}  // namespace olv::dashboard_server::routes
