#include "olv_dashboard/olv_dashboard_server_lib/src/routes/olv_dashboard_routes.h"

#include "olv_dashboard/olv_dashboard_server_lib/src/check_auth/check_auth.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/accounts.h"

namespace olv::dashboard_server::routes {

namespace {

template <class M>
pb::CallResult<M> answer(utils::StatusOr<M> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return pb::transport::reply(std::move(*result));
}

// The caller's record id, or the status of check_auth.
template <class M>
utils::StatusOr<RecordId> caller(const pb::Request<M>& request) {
  auto user = check_auth(request.metadata);
  if (!user) return std::unexpected(std::move(user.error()));
  return std::move(*user->id);
}

}  // namespace

pb::CallResult<pb::StandardReply> OlvDasbhoardRoutes::echo(pb::Request<pb::EchoObj> request) const {
  return pb::transport::reply(routes::echo(std::move(request.message)));
}

pb::CallResult<pb::GetInfoReply> OlvDasbhoardRoutes::get_info(pb::Request<pb::GetInfoObj>) const {
  return answer(routes::get_info());
}

pb::CallResult<pb::StandardReply> OlvDasbhoardRoutes::register_user(pb::Request<pb::RegisterUserObj> request) const {
  return answer(routes::register_user(request.message));
}

pb::CallResult<pb::LoginReply> OlvDasbhoardRoutes::login(pb::Request<pb::LoginObj> request) const {
  return answer(routes::login(request.message));
}

pb::CallResult<pb::StandardReply> OlvDasbhoardRoutes::resend_activation_email(
    pb::Request<pb::ResendActivationEmailObj> request) const {
  auto user = caller(request);
  if (!user) return std::unexpected(std::move(user.error()));
  return answer(resend_activation_email_impl(*user));
}

pb::CallResult<pb::StandardReply> OlvDasbhoardRoutes::change_password(
    pb::Request<pb::ChangePasswordObj> request) const {
  auto user = caller(request);
  if (!user) return std::unexpected(std::move(user.error()));
  return answer(routes::change_password(*user, request.message));
}

pb::CallResult<pb::StandardReply> OlvDasbhoardRoutes::forgot_password(
    pb::Request<pb::ForgotPasswordObj> request) const {
  return answer(routes::forgot_password(request.message));
}

pb::CallResult<pb::StandardReply> OlvDasbhoardRoutes::delete_user(pb::Request<pb::DeleteUserObj> request) const {
  auto user = caller(request);
  if (!user) return std::unexpected(std::move(user.error()));
  return answer(routes::delete_user(*user));
}

pb::CallResult<pb::StandardReply> OlvDasbhoardRoutes::invite_user(pb::Request<pb::InviteUserObj> request) const {
  auto user = caller(request);
  if (!user) return std::unexpected(std::move(user.error()));
  return answer(routes::invite_user(*user, request.message));
}

pb::CallResult<pb::StandardReply> OlvDasbhoardRoutes::accept_invite(pb::Request<pb::AcceptInviteObj> request) const {
  auto user = caller(request);
  if (!user) return std::unexpected(std::move(user.error()));
  return answer(routes::accept_invite(*user, request.message));
}

pb::CallResult<pb::StandardReply> OlvDasbhoardRoutes::reject_invite(pb::Request<pb::RejectInviteObj> request) const {
  auto user = caller(request);
  if (!user) return std::unexpected(std::move(user.error()));
  return answer(routes::reject_invite(*user, request.message));
}

pb::CallResult<pb::StandardReply> OlvDasbhoardRoutes::delete_invite(pb::Request<pb::DeleteInviteObj> request) const {
  auto user = caller(request);
  if (!user) return std::unexpected(std::move(user.error()));
  return answer(routes::delete_invite(*user, request.message));
}

pb::CallResult<pb::StandardReply> OlvDasbhoardRoutes::send_extension_email(pb::Request<pb::SendExtensionEmailObj> request) const {
  auto user = caller(request);
  if (!user) return std::unexpected(std::move(user.error()));
  return answer(routes::send_extension_email(*user, request.message));
}

pb::CallResult<pb::GetUserInfoReply> OlvDasbhoardRoutes::get_user_info(pb::Request<pb::GetUserInfoObj> request) const {
  auto user = caller(request);
  if (!user) return std::unexpected(std::move(user.error()));
  return answer(routes::get_user_info(*user));
}

pb::CallResult<pb::UsersList> OlvDasbhoardRoutes::search_user_by_username(
    pb::Request<pb::SearchUserByUsernameObj> request) const {
  auto user = caller(request);
  if (!user) return std::unexpected(std::move(user.error()));
  return pb::transport::reply(routes::search_user_by_username(request.message));
}

}  // namespace olv::dashboard_server::routes
