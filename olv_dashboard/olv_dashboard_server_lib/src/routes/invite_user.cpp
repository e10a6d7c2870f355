/*
 * Invites a person into a workspace, optionally into one of its groups, by either email address or
 * user name. The entry point checks the request, then does all reading and storing in one
 * transaction and hands the work to one of two helpers. The address path renders a mail inside the
 * transaction and passes it out, to be sent only after the commit; the user name path stores an
 * invitation without mail. Both look for an earlier invitation through the same query, so an
 * invitation made one way is found by the other.
 */
#include "olv_dashboard/olv_dashboard_server_lib/src/database/transaction.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/pending_invite.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/query_rows.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/server_config.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/workspace.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/accounts.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/permissions.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/mailer.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/normalize_email.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/time.h"

namespace olv::dashboard_server::routes {

using utils::fail;
using utils::StatusCode;

namespace {

// One day, in the seconds that get_unix_time is compared in.
constexpr std::uint64_t kResendWindowSecs = 86400;
// Goes into the mail template as expiry_days; the resend window is separate and much shorter.
constexpr int kExpiryDays = 7;

// The invitation of the same person into the workspace: by the lower-cased
// stored address, or by the invitee's record id when there is one.
database::DbResult<std::optional<objects::PendingInvite>> get_existing_invite(const database::Store& store,
                                                                              const std::string& email,
                                                                              const std::optional<RecordId>& invitee,
                                                                              const RecordId& workspace) {
  // Only the stored side is lowered by this comparison, so callers pass an address that has been
  // through normalize_email. Records made for an account hold no address, and the presence test
  // keeps them out of this half.
  docstore::Filter person = database::present("email") && docstore::Filter::lower_eq("email", email);
  // An invitation sent to an address before its owner had an account holds the address, a later
  // one holds the user. Accepting either finds both kinds once the account exists.
  if (invitee) person = person || database::refers_to("user", *invitee);
  // The person filter is already one value here, so the workspace condition binds both of its
  // alternatives and not just the last.
  return store.select_first<objects::PendingInvite>({person && database::refers_to("workspace_id", workspace), {}, {}});
}

// The mail an invitation sends once its transaction has committed.
struct InviteMail {
  std::string to;
  std::string subject;
  std::string html;
};

// Turns the renderer's plain string error into an Internal status. The recipient and the address
// shown in the text are separate arguments.
StatusOr<InviteMail> invite_mail(std::string to, const std::string& subject_prefix, const objects::Workspace& workspace,
                                 const std::string& email) {
  auto html = render_invite_email(workspace.name, email);
  if (!html) return fail(StatusCode::Internal, "Failed to render invite email: " + html.error());
  return InviteMail{std::move(to), subject_prefix + workspace.name + " Olv Tramel", std::move(*html)};
}

// The invitation by address: a new one, or a reminder of the one that exists
// once its resend time has passed; answers the mail to send.
StatusOr<InviteMail> invite_by_email(const database::Store& tx, const pb::InviteUserObj& request,
                                     const objects::Workspace& workspace, objects::PendingInvite fresh) {
  const std::string email = utils::normalize_email(*request.email);
  auto found = tx.select_first<objects::IdRow>({database::text_is("email", email), {}, {}});
  if (!found) return fail(StatusCode::Internal, "Failed to query user: " + found.error().message);
  // Stays empty when no account has this address; the invitation is then kept by address alone.
  std::optional<RecordId> invitee = *found ? (*found)->id : std::nullopt;
  const auto& members = workspace.members;
  // Only an account can be in the member list, so the test is skipped for an address nobody has
  // registered.
  if (invitee && std::find(members.begin(), members.end(), *invitee) != members.end()) {
    return fail(StatusCode::AlreadyExists, "User is already part of this workspace");
  }
  auto existing = get_existing_invite(tx, email, invitee, fresh.workspace_id);
  if (!existing) return fail(StatusCode::Internal, "get_existing_invite (by email) error: " + existing.error().message);
  const std::uint64_t now = utils::get_unix_time();
  if (*existing) {
    objects::PendingInvite invite = std::move(**existing);
    // Stored at time 1000000, an invitation has its timeout at 1086400. A request at 1010000 is
    // refused with 76400 / 3600 = 21 hours, rounded down; one at 1086401 goes through. The
    // comparison also keeps the unsigned subtraction from wrapping. An invitation made by user
    // name holds 0 and so can be mailed at once.
    if (invite.send_email_timeout >= now) {
      return fail(StatusCode::AlreadyExists,
                  "A pending invite for this email and workspace was recently sent. Please wait " +
                      std::to_string((invite.send_email_timeout - now) / 3600) +
                      " hours before requesting another invitation.");
    }
    // Rendered before the record is changed, so a template failure ends the request with the
    // resend window untouched.
    auto mail = invite_mail(*request.email, "Reminder: Invited to ", workspace, email);
    if (!mail) return std::unexpected(mail.error());
    // Only the update time and the resend time change; the group, the person and the creation time
    // stay as first stored.
    invite.timestamp_updated = now;
    invite.send_email_timeout = now + kResendWindowSecs;
    if (auto stored = tx.update(invite); !stored) {
      return fail(StatusCode::Internal, "update_pending_invite_error: " + stored.error().message);
    }
    return mail;
  }
  auto mail = invite_mail(email, "Invited to ", workspace, email);
  if (!mail) return std::unexpected(mail.error());
  // Exactly one of email and user is filled: the address for someone without an account, the
  // record id otherwise. get_existing_invite relies on finding the person by one of the two.
  fresh.email = invitee ? std::nullopt : std::optional<std::string>(email);
  fresh.user = invitee;
  fresh.timestamp_created = fresh.timestamp_updated = now;
  fresh.send_email_timeout = now + kResendWindowSecs;
  if (auto created = tx.create(fresh); !created) {
    return fail(StatusCode::Internal, "create_pending_invite_error: " + created.error().message);
  }
  return mail;
}

// The invitation by user name, stored silently once.
StatusOr<void> invite_by_username(const database::Store& tx, const pb::InviteUserObj& request,
                                  objects::PendingInvite fresh) {
  // The caller guarantees that username is set; it is dereferenced without a test.
  auto found = tx.select_first<objects::IdEmailRow>({database::text_is("username", *request.username), {}, {}});
  if (!found) return fail(StatusCode::Internal, "Failed to query user: " + found.error().message);
  // A missing row and a row without an id are answered alike, since the invitation can name the
  // invitee only by record id.
  if (!*found || !(*found)->id) return fail(StatusCode::NotFound, "Member by username not found");
  const RecordId invitee = *(*found)->id;
  // The account's own address is passed along, so an invitation sent to it before the account
  // existed counts as existing.
  auto existing = get_existing_invite(tx, utils::normalize_email((*found)->email), invitee, fresh.workspace_id);
  if (!existing) {
    return fail(StatusCode::Internal, "get_existing_invite (by username) error: " + existing.error().message);
  }
  // A repeat succeeds without a second record and without touching the first, whichever way that
  // one was made.
  if (*existing) return {};
  const std::uint64_t now = utils::get_unix_time();
  fresh.user = invitee;
  fresh.timestamp_created = now;
  fresh.timestamp_updated = now;
  // Zero lies before any current time, so no waiting period applies if the same person is later
  // invited by email.
  fresh.send_email_timeout = 0;
  if (auto created = tx.create(fresh); !created) {
    return fail(StatusCode::Internal, "create_pending_invite_error: " + created.error().message);
  }
  return {};
}

}  // namespace

// Returns its errors as plain text, without a status code; each of the three steps, configuration,
// template lookup and rendering, stops at its first failure.
std::expected<std::string, std::string> render_invite_email(std::string_view workspace_name,
                                                            std::string_view email) {
  auto config = objects::server_config();
  if (!config) return std::unexpected(config.error());
  auto tmpl = (*config)->template_env.get_template("invite_email");
  if (!tmpl) return std::unexpected(tmpl.error().message);
  // The keys are the names the invite_email template can use, so renaming one here means changing
  // the template with it.
  auto html = tmpl->render(json::Value{{"workspace_name", std::string(workspace_name)},
                                       {"email", std::string(email)},
                                       {"expiry_days", kExpiryDays},
                                       {"download_link", (*config)->download_url}});
  if (!html) return std::unexpected(html.error().message);
  return std::move(*html);
}

StatusOr<pb::StandardReply> invite_user(const RecordId& caller, const pb::InviteUserObj& request) {
  // Together with the next test this leaves exactly one of the two set, which the branch on
  // request.email inside the transaction depends on.
  if (!request.username && !request.email) {
    return fail(StatusCode::InvalidArgument, "You need to choice either username or email");
  }
  if (request.username && request.email) return fail(StatusCode::InvalidArgument, "You can't select both");

  const RecordId workspace_id = utils::record_id("workspace", request.workspace_id);
  std::optional<RecordId> group_id;
  if (request.group_id) group_id = utils::record_id("group", *request.group_id);
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());

  // The right, the workspace, the invitee and an invitation already made are
  // read in the transaction that stores: a workspace or an account deleted
  // meanwhile is never named by an invitation, and two requests at once send
  // one mail. The mail goes once the invitation is stored.
  std::optional<InviteMail> mail;
  auto done = database::in_transaction(**db, "invite user", [&](const database::Store& tx) -> StatusOr<void> {
    // For a group, a right held on the group or on the workspace will do; without a group only the
    // workspace right is asked for.
    if (group_id) {
      auto allowed = permissions::require_group_permission_or_workspace_permission(tx, workspace_id, caller, *group_id,
                                                                                   "invite_users", "invite_users");
      if (!allowed) return std::unexpected(allowed.error());
    } else if (auto allowed = permissions::require_permission(tx, workspace_id, caller, "invite_users"); !allowed) {
      return allowed;
    }
    auto workspace = tx.get<objects::Workspace>(workspace_id);
    if (!workspace) return fail(StatusCode::Internal, "Failed to query workspace: " + workspace.error().message);
    if (!*workspace) return fail(StatusCode::NotFound, "Workspace not found");
    objects::PendingInvite fresh;
    fresh.workspace_id = workspace_id;
    fresh.group_id = group_id;
    // No email means that username is set, by the tests at the top.
    if (!request.email) return invite_by_username(tx, request, std::move(fresh));
    auto sent = invite_by_email(tx, request, **workspace, std::move(fresh));
    if (!sent) return std::unexpected(sent.error());
    // Filled on the address path only. It can be set even though the transaction then fails, so
    // done has to be examined before mail.
    mail = std::move(*sent);
    return {};
  });
  if (!done) return std::unexpected(done.error());
  // No mail means the user name path, which answers ok for a new and for a repeated invitation
  // alike.
  if (!mail) return pb::StandardReply{"ok", "ok"};
  utils::send_email(mail->to, mail->subject, mail->html);
  return pb::StandardReply{"invite_sent", "ok"};
}

}  // namespace olv::dashboard_server::routes
