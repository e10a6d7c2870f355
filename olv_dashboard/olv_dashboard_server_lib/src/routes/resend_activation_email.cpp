/*
 * Sends the activation mail again to an account that is not activated yet, at most once per
 * waiting period. The user and token rows are read first, then the token's last_sent is renewed
 * and stored, and only then does send_activation_email run. The token itself is not replaced.
 */
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/activation_token.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/accounts.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/take_one.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/time.h"

namespace olv::dashboard_server::routes {

using utils::fail;
using utils::StatusCode;

namespace {

// Seconds that must pass after last_sent, which register_user also sets, so the wait applies after
// registration too.
constexpr std::uint64_t kResendWindowSecs = 300;

}  // namespace

StatusOr<pb::StandardReply> resend_activation_email_impl(const RecordId& user_id) {
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  const auto store = (*db)->store();
  auto user = take_one(store.select<objects::User>({database::id_in({user_id}), {}, {}}));
  if (!user) return std::unexpected(user.error());
  if (!*user) return fail(StatusCode::NotFound, "User not found");
  if ((*user)->is_activated) return fail(StatusCode::InvalidArgument, "user_already_activated");

  auto token = take_one(store.select<objects::ActivationToken>({database::refers_to("user_id", user_id), {}, {}}));
  if (!token) return std::unexpected(token.error());
  if (!*token) return fail(StatusCode::InvalidArgument, "activation_token_not_found");

  const std::uint64_t now = utils::get_unix_time();
  const std::uint64_t since = now - (*token)->last_sent;  // wraps for a future last_sent: no block
  // The reply carries the seconds left and the window. With last_sent 1000 and now 1120, 120
  // seconds have passed and the text ends in ":180:300"; at 1300 the difference is 300 and the
  // mail goes out.
  if (since < kResendWindowSecs) {
    return fail(StatusCode::InvalidArgument, "activation_email_rate_limited:" +
                                                 std::to_string((*token)->last_sent + kResendWindowSecs - now) + ":" +
                                                 std::to_string(kResendWindowSecs));
  }
  if (!(*token)->id) return fail(StatusCode::Internal, "activation token record is missing id");
  // Copying the row keeps its id and token string, so links from earlier mails still match the
  // stored token.
  objects::ActivationToken renewed = **token;
  renewed.user_id = user_id;
  renewed.last_sent = now;
  // Stored before mailing: if the update fails no mail leaves, and a mail that fails afterwards
  // still uses up the waiting time.
  if (auto stored = store.update(renewed); !stored) {
    return fail(StatusCode::Internal, "update_token_error: " + stored.error().message);
  }
  if (auto sent = send_activation_email((*user)->email, renewed.token); !sent) {
    return fail(StatusCode::Internal, "failed_to_send_activation_email: " + sent.error());
  }
  return pb::StandardReply{"activation_email_resent", "ok"};
}

}  // namespace olv::dashboard_server::routes
