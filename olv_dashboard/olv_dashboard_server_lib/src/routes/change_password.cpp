#include "olv_dashboard/olv_dashboard_server_lib/src/routes/accounts.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/take_one.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/password.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/time.h"

namespace olv::dashboard_server::routes {

using utils::fail;
using utils::StatusCode;

StatusOr<pb::StandardReply> change_password(const RecordId& user_id, const pb::ChangePasswordObj& request) {
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  const auto store = (*db)->store();
  auto user = take_one(store.select<objects::User>({database::id_in({user_id}), {}, {}}));
  if (!user) return std::unexpected(user.error());
  if (!*user) return fail(StatusCode::NotFound, "user_not_found");

  auto matches = utils::verify_password(request.current_password, (*user)->hashed_password);
  if (!matches) return std::unexpected(matches.error());
  if (!*matches) return fail(StatusCode::InvalidArgument, "invalid_current_password");
  auto hashed = utils::hash_password(request.new_password);
  if (!hashed) return std::unexpected(hashed.error());

  objects::User changed = std::move(**user);
  changed.id = user_id;
  changed.hashed_password = std::move(*hashed);
  changed.timestamp_updated = utils::get_unix_time();
  auto stored = store.update(changed);
  if (!stored) return fail(StatusCode::Internal, "update_user_error: " + stored.error().message);
  if (!*stored) return fail(StatusCode::Internal, "Updated user is none!");
  return pb::StandardReply{"password_changed", "ok"};
}

}  // namespace olv::dashboard_server::routes
