// AcceptInvite, RejectInvite and DeleteInvite: the ways a pending invitation ends.
#include "olv_dashboard/olv_dashboard_server_lib/src/database/transaction.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/pending_invite.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/accounts.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/permissions.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/normalize_email.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"

namespace olv::dashboard_server::routes {

using utils::fail;
using utils::StatusCode;

namespace {

// The invitation with this key that is addressed to the caller: naming the
// caller's record, or the caller's normalised address.
StatusOr<objects::PendingInvite> invite_for_caller(const database::Store& store, const RecordId& caller,
                                                   const std::string& invite_key, const char* missing_id) {
  auto user = store.get<objects::User>(caller);
  if (!user) return fail(StatusCode::Internal, "database_error: " + user.error().message);
  if (!*user) return fail(StatusCode::NotFound, "user_not_found");
  if (!(*user)->id) return fail(StatusCode::Internal, missing_id);
  const std::string email = utils::normalize_email((*user)->email);
  const RecordId invite_id = utils::record_id("pending_invite", invite_key);
  const auto addressed = database::refers_to("user", *(*user)->id) ||
                         (database::present("email") && docstore::Filter::lower_eq("email", email));
  auto invite = store.select_first<objects::PendingInvite>({database::id_in({invite_id}) && addressed, {}, {}});
  if (!invite) return fail(StatusCode::Internal, "database_error: " + invite.error().message);
  if (!*invite) return fail(StatusCode::NotFound, "invite_not_found");
  return std::move(**invite);
}

// Removes the invitation; one that another call ended since it was read
// (accepted, rejected or withdrawn) is not found.
StatusOr<void> end_invite(const database::Store& store, const std::optional<RecordId>& id) {
  if (!id) return {};
  auto removed = store.remove(*id);
  if (!removed) return fail(StatusCode::Internal, "database_error: " + removed.error().message);
  if (!*removed) return fail(StatusCode::NotFound, "invite_not_found");
  return {};
}

}  // namespace

StatusOr<pb::StandardReply> accept_invite(const RecordId& caller, const pb::AcceptInviteObj& request) {
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  // The invitation is looked up inside the transaction that ends it: one
  // withdrawn or accepted meanwhile is not found, so it admits nobody.
  auto done = database::in_transaction(**db, "accept invite", [&](const database::Store& tx) -> StatusOr<void> {
    auto invite = invite_for_caller(tx, caller, request.invite_id, "user_missing_id");
    if (!invite) return std::unexpected(invite.error());
    if (!invite->id) return fail(StatusCode::Internal, "invite_missing_id");
    // Joining adds the caller once however often the invitation is accepted
    // (a missing workspace or group is left alone).
    if (auto r = tx.add_to_list(invite->workspace_id, "members", caller); !r) {
      return fail(StatusCode::Internal, "database_error: " + r.error().message);
    }
    if (invite->group_id) {
      if (auto r = tx.add_to_list(*invite->group_id, "members", caller); !r) {
        return fail(StatusCode::Internal, "database_error: " + r.error().message);
      }
    }
    if (auto r = tx.remove(*invite->id); !r) return fail(StatusCode::Internal, "database_error: " + r.error().message);
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return pb::StandardReply{"invite_accepted", "ok"};
}

StatusOr<pb::StandardReply> reject_invite(const RecordId& caller, const pb::RejectInviteObj& request) {
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  const auto store = (*db)->store();
  auto invite = invite_for_caller(store, caller, request.invite_id, "user_missing_id");
  if (!invite) return std::unexpected(invite.error());
  if (auto ended = end_invite(store, invite->id); !ended) return std::unexpected(ended.error());
  return pb::StandardReply{"invite_rejected", "ok"};
}

StatusOr<pb::StandardReply> delete_invite(const RecordId& caller, const pb::DeleteInviteObj& request) {
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  // The right is read in the transaction that withdraws the invitation.
  auto done = database::in_transaction(**db, "delete invite", [&](const database::Store& tx) -> StatusOr<void> {
    auto invite = tx.get<objects::PendingInvite>(utils::record_id("pending_invite", request.invite_id));
    if (!invite) return fail(StatusCode::Internal, "database_error: " + invite.error().message);
    if (!*invite) return fail(StatusCode::NotFound, "invite_not_found");
    if (auto allowed = permissions::require_permission(tx, (*invite)->workspace_id, caller, "invite_users"); !allowed) {
      return allowed;
    }
    return end_invite(tx, (*invite)->id);
  });
  if (!done) return std::unexpected(done.error());
  return pb::StandardReply{"invite_deleted", "ok"};
}

}  // namespace olv::dashboard_server::routes
