#pragma once

// The account operations of the dashboard service, one module each. The ones
// that take a `User` run after check_auth with the caller's record.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "olv_dashboard/olv_dashboard_server_lib/src/objects/user.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/status.h"
#include "olv_dashboard/proto/messages.h"

namespace olv::dashboard_server::routes {

namespace pb = olv_dashboard;
using database::RecordId;
using utils::StatusOr;

pb::StandardReply echo(pb::EchoObj request);
StatusOr<pb::GetInfoReply> get_info();

// register_user
StatusOr<pb::StandardReply> register_user(const pb::RegisterUserObj& request);
// Renders and sends the activation mail; the error carries a text.
std::expected<void, std::string> send_activation_email(std::string_view email, std::string_view token);

// resend_activation_email
StatusOr<pb::StandardReply> resend_activation_email_impl(const RecordId& user_id);

// login
StatusOr<pb::LoginReply> login(const pb::LoginObj& request);

// change_password, forgot_password
StatusOr<pb::StandardReply> change_password(const RecordId& user_id, const pb::ChangePasswordObj& request);
StatusOr<pb::StandardReply> forgot_password(const pb::ForgotPasswordObj& request);
std::expected<void, std::string> send_reset_email(std::string_view email, std::string_view token);

// invite_user
StatusOr<pb::StandardReply> invite_user(const RecordId& caller, const pb::InviteUserObj& request);
// The invitation mail's HTML.
std::expected<std::string, std::string> render_invite_email(std::string_view workspace_name,
                                                            std::string_view email);

// accept_invite, reject_invite, delete_invite
StatusOr<pb::StandardReply> accept_invite(const RecordId& caller, const pb::AcceptInviteObj& request);
StatusOr<pb::StandardReply> reject_invite(const RecordId& caller, const pb::RejectInviteObj& request);
StatusOr<pb::StandardReply> delete_invite(const RecordId& caller, const pb::DeleteInviteObj& request);

// delete_user
StatusOr<pb::StandardReply> delete_user(const RecordId& user_id);
std::expected<void, std::string> clean_orphans();

// get_user_info, search_user
StatusOr<pb::GetUserInfoReply> get_user_info(const RecordId& user_id);
pb::UsersList search_user_by_username(const pb::SearchUserByUsernameObj& request);

// extension_email
StatusOr<pb::StandardReply> send_extension_email(const RecordId& caller, const pb::SendExtensionEmailObj& request);
StatusOr<std::string> load_authenticated_user_email(const RecordId& caller);
std::vector<std::string> cc_with_authenticated_user(std::vector<std::string> cc, const std::string& email);

}  // namespace olv::dashboard_server::routes
