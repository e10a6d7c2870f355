/*
 * Sends a mail into which the caller's own address can enter as copy, reply address or sender. The
 * request is trimmed and checked first, and the caller's user record is read only when at least
 * one of the three flags asks for it. The address then comes from the store and not from the
 * request, and a failed lookup ends the call before anything is sent.
 */
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/accounts.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/mailer.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/normalize_email.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/text.h"

namespace olv::dashboard_server::routes {

using utils::fail;
using utils::StatusCode;

StatusOr<std::string> load_authenticated_user_email(const RecordId& caller) {
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  auto users = (*db)->store().select<objects::User>({database::id_in({caller}), {}, {}});
  if (!users) {
    // A record that cannot be decoded and a query that fails both answer Internal; only the
    // message prefix tells them apart.
    const bool decode = users.error().kind == database::DbErrorKind::decode;
    return fail(StatusCode::Internal, (decode ? "authenticated_user_decode_failed: " : "authenticated_user_lookup_failed: ") +
                                          users.error().message);
  }
  // Has to come before the checks below, since front() on an empty vector is undefined.
  if (users->empty()) return fail(StatusCode::NotFound, "authenticated_user_not_found");
  if (!users->front().is_activated) return fail(StatusCode::PermissionDenied, "authenticated_user_not_activated");
  std::string email(utils::trim_white_space(users->front().email));
  if (email.empty()) return fail(StatusCode::FailedPrecondition, "authenticated_user_email_required");
  return email;
}

// Compares normalized forms but appends the address as it was given. A list that already holds it
// comes back unchanged, so the caller is not copied twice.
std::vector<std::string> cc_with_authenticated_user(std::vector<std::string> cc, const std::string& email) {
  const std::string key = utils::normalize_email(email);
  for (const auto& entry : cc) {
    if (utils::normalize_email(entry) == key) return cc;
  }
  cc.push_back(email);
  return cc;
}

StatusOr<pb::StandardReply> send_extension_email(const RecordId& caller, const pb::SendExtensionEmailObj& request) {
  const std::string to(utils::trim_white_space(request.to));
  const std::string subject(utils::trim_white_space(request.subject));
  const std::string html(utils::trim_white_space(request.html));
  std::vector<std::string> cc;
  for (const auto& entry : request.cc) {
    const auto trimmed = utils::trim_white_space(entry);
    // Blank entries are dropped: a list of one address and one entry of spaces yields one copy.
    if (!trimmed.empty()) cc.emplace_back(trimmed);
  }
  if (to.empty()) return fail(StatusCode::InvalidArgument, "recipient_required");
  if (subject.empty()) return fail(StatusCode::InvalidArgument, "subject_required");
  if (html.empty()) return fail(StatusCode::InvalidArgument, "html_required");

  // Each stays unset unless its flag is given; one lookup serves all three flags.
  std::optional<std::string> reply_to, from;
  if (request.cc_authenticated_user || request.reply_to_authenticated_user || request.from_authenticated_user) {
    auto email = load_authenticated_user_email(caller);
    if (!email) return std::unexpected(email.error());
    if (request.cc_authenticated_user) cc = cc_with_authenticated_user(std::move(cc), *email);
    if (request.reply_to_authenticated_user) reply_to = *email;
    if (request.from_authenticated_user) from = *email;
  }
  utils::send_email_with_options(to, cc, subject, from, reply_to, html);
  return pb::StandardReply{"extension_email_sent", "ok"};
}

}  // namespace olv::dashboard_server::routes
