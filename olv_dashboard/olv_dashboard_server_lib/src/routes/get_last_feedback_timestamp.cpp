// GetLastFeedbackTimestamp: the time of the caller's last feedback, across
// all workspaces (the request's workspace is not read).
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/user.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspaces.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"

namespace olv::dashboard_server::routes {

using utils::fail;
using utils::StatusCode;

// The time is read from a field of the caller's own user record, so no feedback entries are
// searched.
StatusOr<pb::GetLastFeedbackTimestampReply> get_last_feedback_timestamp(const RecordId& caller,
                                                                        const pb::GetLastFeedbackTimestampObj&) {
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  auto user = (*db)->store().get<objects::User>(caller);
  // The result has two layers: an outer error means the read itself failed, while a successful
  // read holding no value means there is no such user, which is reported as NotFound.
  if (!user) return read_failure("Failed to query user: ", "Failed to take user result: ", user.error());
  if (!*user) return fail(StatusCode::NotFound, "User not found");
  return pb::GetLastFeedbackTimestampReply{(*user)->last_feedback_entry_timestamp};
}

}  // namespace olv::dashboard_server::routes
