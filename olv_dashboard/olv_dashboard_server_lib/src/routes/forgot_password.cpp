#include <chrono>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/transaction.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/password_reset.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/query_rows.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/server_config.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/accounts.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/take_one.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/mail_link.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/mailer.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/password.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/time.h"

namespace olv::dashboard_server::routes {

using utils::fail;
using utils::StatusCode;

namespace {

constexpr std::uint64_t kResetValiditySecs = 3600;
// A user gets at most one reset mail in this time, however often it is asked for.
constexpr std::uint64_t kMailIntervalSecs = 60;

// The account the reset is for and whether its mail goes out.
struct StoredReset {
  std::string email;
  bool mail = false;
};

// Keeps one live reset per user: a request replaces the user's earlier reset,
// unless that one was made less than a minute ago, in which case it stands
// and no mail goes out. The account is looked up in the transaction that
// stores its reset, so an account deleted meanwhile gets none (the answer is
// that of an unknown address), and requests at once mail once.
StatusOr<std::optional<StoredReset>> store_reset_token(const database::Database& db, const std::string& email,
                                                       const std::string& token) {
  const std::uint64_t now = utils::get_unix_time();
  const auto failed = [](std::string text) { return fail(StatusCode::Internal, "failed_to_store_token: " + text); };
  std::optional<StoredReset> stored;
  const auto store = [&](const database::Store& tx) -> StatusOr<void> {
    auto user = take_one(tx.select<objects::IdEmailRow>({database::text_is("email", email), {}, {}}));
    if (!user) return std::unexpected(user.error());
    if (!*user) return {};
    if (!(*user)->id) return fail(StatusCode::Internal, "password reset user record is missing id");
    if (now > UINT64_MAX - kResetValiditySecs) return failed("failed_to_calculate_token_expiration");
    stored = StoredReset{(*user)->email, false};
    const auto own = database::refers_to("user_id", *(*user)->id);
    auto earlier = tx.select<objects::PasswordReset>({own, {}, {}});
    if (!earlier) return failed(earlier.error().message);
    for (const auto& reset : *earlier) {
      // Made at its expiration less the validity; one made "later" than now
      // (the clock went back) does not hold the next mail back.
      const std::uint64_t made = reset.expiration >= kResetValiditySecs ? reset.expiration - kResetValiditySecs : 0;
      if (made <= now && now - made < kMailIntervalSecs) return {};
    }
    if (auto r = tx.remove_where(objects::PasswordReset::kTable, own); !r) return failed(r.error().message);
    objects::PasswordReset reset;
    reset.user_id = *(*user)->id;
    reset.token = token;
    reset.expiration = now + kResetValiditySecs;
    if (auto created = tx.create(reset); !created) return failed(created.error().message);
    stored->mail = true;
    return {};
  };
  bool refused = false;  // the body's own failure, answered as it is
  auto done = database::in_transaction(db, "forgot password", [&](const database::Store& tx) {
    auto r = store(tx);
    refused = !r;
    return r;
  });
  // A transaction that would not start or commit stored nothing either.
  if (!done) return refused ? std::unexpected(done.error()) : failed(done.error().message);
  return stored;
}

}  // namespace

std::expected<void, std::string> send_reset_email(std::string_view email, std::string_view token) {
  auto config = objects::server_config();
  if (!config) return std::unexpected(config.error());
  auto tmpl = (*config)->template_env.get_template("forgot_password");
  if (!tmpl) return std::unexpected("Failed to get password reset email template: " + tmpl.error().message);
  auto link = utils::mail_link((*config)->base_url, "reset_password", "#reset_code=" + std::string(token));
  if (!link) return std::unexpected(link.error());
  auto html = tmpl->render(json::Value{{"reset_link", *link}});
  if (!html) return std::unexpected("Failed to render password reset email template: " + html.error().message);
  utils::send_email(email, "Password Reset Request", *html);
  return {};
}

StatusOr<pb::StandardReply> forgot_password(const pb::ForgotPasswordObj& request) {
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  const std::string token = utils::generate_account_code();
  auto stored = store_reset_token(**db, request.email, token);
  if (!stored) return std::unexpected(stored.error());
  // The answer is the same for an unknown address and whether a mail went out or not.
  const pb::StandardReply sent{"reset_email_sent", "ok"};
  if (!*stored || !(*stored)->mail) return sent;
  if (auto mailed = send_reset_email((*stored)->email, token); !mailed) {
    return fail(StatusCode::Internal, "failed_to_send_email: " + mailed.error());
  }
  return sent;
}

}  // namespace olv::dashboard_server::routes
