// AddFeedbackEntry: a workspace member's feedback, stored with the time the
// member sent; the member's last feedback time follows it.
#include <cstdint>
#include <limits>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/transaction.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/feedback_entry.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/user.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/permissions.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspaces.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"

namespace olv::dashboard_server::routes {

using utils::fail;
using utils::StatusCode;

StatusOr<pb::StandardReply> add_feedback_entry(const RecordId& caller, const pb::AddFeedbackEntryObj& request) {
  // The store keeps timestamps as signed 64-bit integers: a larger value could
  // not be read back, and one such entry would break every listing.
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (request.timestamp > kMax) {
    return fail(StatusCode::InvalidArgument, "timestamp must be at most " + std::to_string(kMax));
  }
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  const RecordId workspace_id = utils::record_id("workspace", request.workspace_id);
  objects::FeedbackEntry entry;
  entry.user_id = "user:" + utils::record_key_literal(caller);
  entry.workspace_id = request.workspace_id;
  entry.group_id = request.group_id;
  entry.feedback_content = request.feedback_content;
  entry.timestamp = request.timestamp;
  // Membership and the group the entry names are read in the transaction
  // that writes: a member who left, or a workspace or group deleted
  // meanwhile, stores nothing.
  auto done = database::in_transaction(**db, "add feedback entry", [&](const database::Store& tx) -> StatusOr<void> {
    auto member = tx.select_first<objects::Workspace>(
        {database::id_in({workspace_id}) && database::has_member("members", caller), {}, {}});
    if (!member) return read_failure("Failed to query workspace: ", "Failed to take workspace result: ", member.error());
    if (!*member) return fail(StatusCode::PermissionDenied, "User does not have access to this workspace");
    if (request.group_id) {
      auto group = permissions::group_exists(tx, workspace_id, utils::record_id("group", *request.group_id));
      if (!group) return std::unexpected(group.error());
    }
    if (auto r = tx.create(entry); !r) return db_failure("Failed to create feedback entry: ", r.error());
    auto user = tx.get<objects::User>(caller);
    if (!user) return read_failure("Failed to query user: ", "Failed to take user result: ", user.error());
    if (!*user) return {};
    (*user)->last_feedback_entry_timestamp = request.timestamp;
    if (auto r = tx.update(**user); !r) return db_failure("Failed to update user: ", r.error());
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return pb::StandardReply{"ok", "success"};
}

}  // namespace olv::dashboard_server::routes
