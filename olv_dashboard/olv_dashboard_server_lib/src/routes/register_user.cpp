/*
 * Registers an account from a request and mails its activation link. The request passes through
 * check_unique, then create_user, which mails a fresh token and writes the user row together with
 * the token row that refers to it. check_unique runs twice, first on a plain store and then inside
 * the write transaction, where its answer decides. Failures travel back as StatusOr values with
 * fixed text codes such as "username_exists", so changing a code changes what clients receive.
 * send_activation_email stays outside the anonymous namespace because the resend route calls it
 * too.
 */
#include "olv_dashboard/olv_dashboard_server_lib/src/database/transaction.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/activation_token.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/query_rows.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/server_config.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/accounts.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/mail_link.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/mailer.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/password.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/remove_old_unactivated_users.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/time.h"

namespace olv::dashboard_server::routes {

using utils::fail;
using utils::StatusCode;

namespace {

// The test matches on message text, so it depends on the database's exact wording. If that wording
// changed, registering on a database with no user table would end in "check_username_error"
// instead of going through.
bool is_missing_user_table(const database::DbError& e) {
  return e.message.find("The table 'user' does not exist") != std::string::npos;
}

// no_table is kept apart from no so that check_unique can tell that a second look-up is pointless.
enum class Taken { no, yes, no_table };

// Whether an account already has this exact value in `field`; the failure
// texts follow "check_<what>_error" and "decode_<what>_check_error".
StatusOr<Taken> is_taken(const database::Store& store, const char* field, const std::string& value,
                         std::string_view what) {
  auto rows = store.select<objects::IdRow>({database::text_is(field, value), {}, {}});
  if (!rows) {
    // This test comes before the error kinds are told apart, because a table that does not exist
    // yet is an answer here and not a failure.
    if (is_missing_user_table(rows.error())) return Taken::no_table;
    if (rows.error().kind == database::DbErrorKind::decode) {
      return fail(StatusCode::Internal, "decode_" + std::string(what) + "_check_error: " + rows.error().message);
    }
    return fail(StatusCode::Internal, "check_" + std::string(what) + "_error: " + rows.error().message);
  }
  return rows->empty() ? Taken::no : Taken::yes;
}

// The two uniqueness checks: username first, then the e-mail address (skipped
// when there is no user table yet).
StatusOr<void> check_unique(const database::Store& store, const pb::RegisterUserObj& request) {
  auto username = is_taken(store, "username", request.username, "username");
  if (!username) return std::unexpected(username.error());
  if (*username == Taken::yes) return fail(StatusCode::InvalidArgument, "username_exists");
  // Without the table no address can be taken either, and the e-mail look-up would only meet the
  // same error.
  if (*username == Taken::no_table) return {};
  auto email = is_taken(store, "email", request.email, "email");
  if (!email) return std::unexpected(email.error());
  if (*email == Taken::yes) return fail(StatusCode::InvalidArgument, "email_exists");
  return {};
}

StatusOr<pb::StandardReply> create_user(const database::Database& db, const pb::RegisterUserObj& request) {
  const std::string token = utils::generate_account_code();
  // Mailing comes before the database work, so a missing template or a link that cannot be built
  // ends the registration with no row written.
  if (auto sent = send_activation_email(request.email, token); !sent) {
    return fail(StatusCode::Internal, "failed_to_send_activation_email: " + sent.error());
  }
  // Hashing is done before the transaction opens, so other writers do not wait for it.
  auto hashed = utils::hash_password(request.password);
  if (!hashed) return std::unexpected(hashed.error());
  // One clock reading serves both user timestamps and the token's last_sent, so the three agree.
  const std::uint64_t now = utils::get_unix_time();

  objects::User user;
  user.username = request.username;
  user.full_name = request.full_name;
  user.email = request.email;
  user.hashed_password = std::move(*hashed);
  user.timestamp_created = now;
  user.timestamp_updated = now;
  user.last_feedback_entry_timestamp = 0;
  user.is_activated = true;

  auto done = database::in_transaction(db, "register user", [&](const database::Store& tx) -> StatusOr<void> {
    // Writers take turns, so checking again here keeps two simultaneous
    // registrations of one name or address from both succeeding.
    if (auto unique = check_unique(tx, request); !unique) return unique;
    auto created = tx.create(user);
    if (!created) return fail(StatusCode::Internal, "create_user_error: " + created.error().message);
    // The token row points at its user by this id, so without it the registration cannot go on.
    if (!created->id) return fail(StatusCode::Internal, "Created user is missing id");
    objects::ActivationToken activation;
    activation.user_id = *created->id;
    activation.token = token;
    // Counts the mail just sent, which makes the resend route's waiting time start at
    // registration.
    activation.last_sent = now;
    if (auto stored = tx.create(activation); !stored) {
      return fail(StatusCode::Internal, "failed_to_store_activation_token: " + stored.error().message);
    }
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return pb::StandardReply{"registered", "ok"};
}

}  // namespace

// Errors are plain strings and not statuses; both callers put "failed_to_send_activation_email: "
// in front and answer Internal. Success means that the mail was rendered and handed to send_email,
// not that it arrived.
std::expected<void, std::string> send_activation_email(std::string_view email, std::string_view token) {
  auto config = objects::server_config();
  if (!config) return std::unexpected(config.error());
  auto tmpl = (*config)->template_env.get_template("activation_email");
  if (!tmpl) return std::unexpected("Failed to get activation email template: " + tmpl.error().message);
  auto link = utils::mail_link((*config)->base_url, "activate", "?token=" + std::string(token));
  if (!link) return std::unexpected(link.error());
  auto html = tmpl->render(json::Value{{"activation_link", *link}});
  if (!html) return std::unexpected("Failed to render activation email template: " + html.error().message);
  utils::send_email(email, "Activate Your Olv Tramel Account", *html);
  return {};
}

StatusOr<pb::StandardReply> register_user(const pb::RegisterUserObj& request) {
  utils::remove_old_unactivated_users();
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  // A cheap early refusal: without it a duplicate would be turned down only after a mail had gone
  // out and the password had been hashed.
  if (auto unique = check_unique((*db)->store(), request); !unique) return std::unexpected(unique.error());
  return create_user(**db, request);
}

}  // namespace olv::dashboard_server::routes
