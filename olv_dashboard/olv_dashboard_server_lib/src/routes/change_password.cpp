// ChangePassword: the caller proves the current password and stores a new
// one. Hashing takes a while and runs outside any transaction; the write then
// checks, in its own transaction, that the account still stands with the hash
// the proof was checked against, and sets the password fields alone. A
// password changed meanwhile is proved again against the hash that replaced it.
#include "olv_dashboard/olv_dashboard_server_lib/src/database/transaction.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/query_rows.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/accounts.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/take_one.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/password.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/time.h"

namespace olv::dashboard_server::routes {

using utils::fail;
using utils::StatusCode;

namespace {

// Proofs against a password that keeps changing under the call give up after
// this many writes.
constexpr int kAttempts = 4;

// The account's stored hash; NotFound "user_not_found" for an account that is gone.
StatusOr<std::string> stored_hash(const database::Store& store, const RecordId& user_id) {
  auto user = take_one(store.select<objects::LoginUserRow>({database::id_in({user_id}), {}, {}}));
  if (!user) return std::unexpected(user.error());
  if (!*user) return fail(StatusCode::NotFound, "user_not_found");
  return std::move((*user)->hashed_password);
}

// InvalidArgument "invalid_current_password" unless the password matches the hash.
StatusOr<void> prove(std::string_view password, std::string_view hash) {
  auto matches = utils::verify_password(password, hash);
  if (!matches) return std::unexpected(matches.error());
  if (!*matches) return fail(StatusCode::InvalidArgument, "invalid_current_password");
  return {};
}

}  // namespace

StatusOr<pb::StandardReply> change_password(const RecordId& user_id, const pb::ChangePasswordObj& request) {
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  auto proved = stored_hash((*db)->store(), user_id);
  if (!proved) return std::unexpected(proved.error());
  if (auto ok = prove(request.current_password, *proved); !ok) return std::unexpected(ok.error());
  auto hashed = utils::hash_password(request.new_password);
  if (!hashed) return std::unexpected(hashed.error());

  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::optional<std::string> replaced;  // the hash found instead of the one proved
    auto done = database::in_transaction(**db, "change password", [&](const database::Store& tx) -> StatusOr<void> {
      auto current = stored_hash(tx, user_id);
      if (!current) return std::unexpected(current.error());
      if (*current != *proved) {
        replaced = std::move(*current);
        return {};
      }
      database::Value fields{{"hashed_password", *hashed}, {"timestamp_updated", utils::get_unix_time()}};
      auto stored = tx.table(objects::LoginUserRow::kTable).merge(user_id.key, std::move(fields));
      if (!stored) return fail(StatusCode::Internal, "update_user_error: " + database::from_store(stored.error()).message);
      if (!*stored) return fail(StatusCode::NotFound, "user_not_found");
      return {};
    });
    if (!done) return std::unexpected(done.error());
    if (!replaced) return pb::StandardReply{"password_changed", "ok"};
    if (auto ok = prove(request.current_password, *replaced); !ok) return std::unexpected(ok.error());
    proved = std::move(*replaced);
  }
  return fail(StatusCode::Aborted, "The password kept changing while this change waited; try again");
}

}  // namespace olv::dashboard_server::routes
