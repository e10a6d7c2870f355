/*
 * Looks up one user by record id and copies selected fields of the stored record into the reply,
 * while the user search beside it answers with an empty list. The lookup keeps three outcomes
 * apart: a failed query or undecodable record is Internal, an empty result is NotFound, and a
 * found row is returned.
 */
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/accounts.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"

namespace olv::dashboard_server::routes {

using utils::fail;
using utils::StatusCode;

StatusOr<pb::GetUserInfoReply> get_user_info(const RecordId& user_id) {
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  // Selecting by a one-element id list gives a list of rows, so a missing user shows up as an
  // empty list and must be ruled out before front() is called.
  auto users = (*db)->store().select<objects::User>({database::id_in({user_id}), {}, {}});
  if (!users) {
    const bool decode = users.error().kind == database::DbErrorKind::decode;
    return fail(StatusCode::Internal,
                (decode ? "Failed to decode user info: " : "Failed to query user info: ") + users.error().message);
  }
  if (users->empty()) return fail(StatusCode::NotFound, "User not found");
  const objects::User& user = users->front();
  pb::UserInfo info;
  // The record id as the query language writes it: table, colon, key.
  info.id = user_id.table + ":" + utils::record_key_literal(user_id);
  info.username = user.username;
  info.email = user.email;
  info.is_activated = user.is_activated;
  info.timestamp_created = user.timestamp_created;
  pb::GetUserInfoReply reply;
  reply.user_info = std::move(info);
  return reply;
}

// No search is offered: the list stays empty whatever is asked.
pb::UsersList search_user_by_username(const pb::SearchUserByUsernameObj&) { return {}; }

}  // namespace olv::dashboard_server::routes
