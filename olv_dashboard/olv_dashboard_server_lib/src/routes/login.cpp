#include "olv_dashboard/olv_dashboard_server_lib/src/objects/query_rows.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/server_config.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/accounts.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/jwt.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/password.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/remove_old_unactivated_users.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/time.h"

namespace olv::dashboard_server::routes {

using utils::fail;
using utils::StatusCode;

StatusOr<pb::LoginReply> login(const pb::LoginObj& request) {
  utils::remove_old_unactivated_users();

  const bool by_username = request.username && !request.username->empty();
  const bool by_email = request.email && !request.email->empty();
  if (by_username && by_email) {
    return fail(StatusCode::InvalidArgument, "Cannot use both username and email. Please use only one.");
  }
  if (!by_username && !by_email) return fail(StatusCode::InvalidArgument, "Either username or email is required");
  const std::string not_found = by_username ? "Username not found" : "Email not found";

  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  const auto where = by_username ? database::text_is("username", *request.username)
                                 : database::text_is("email", *request.email);
  auto rows = (*db)->store().select<objects::LoginUserRow>({where, {}, {}});
  if (!rows) {
    if (rows.error().message.find("The table 'user' does not exist") != std::string::npos) {
      return fail(StatusCode::NotFound, not_found);
    }
    const bool decode = rows.error().kind == database::DbErrorKind::decode;
    return fail(StatusCode::Internal,
                (decode ? "login_decode_error: " : "login_query_error: ") + rows.error().message);
  }
  if (rows->empty()) return fail(StatusCode::NotFound, not_found);
  const objects::LoginUserRow& row = rows->front();

  if (auto parsed = utils::parse_phc(row.hashed_password); !parsed) {
    return fail(StatusCode::Internal, "Stored password hash invalid: " + parsed.error());
  }
  if (auto verified = utils::verify_phc(request.password, row.hashed_password); !verified) {
    return fail(StatusCode::Unauthenticated, "Password invalid: " + verified.error());
  }
  if (!row.id) return fail(StatusCode::Internal, "Login user record is missing id");

  auto config = objects::server_config();
  if (!config) return fail(StatusCode::Internal, config.error());
  const std::uint64_t now = utils::get_unix_time();
  utils::TokenClaims claims;
  claims.iat = now;
  claims.nbf = now;
  claims.exp = now + (*config)->token_lifetime_secs;
  claims.sub = row.id->to_string();
  auto token = utils::sign_hs256(claims, (*config)->jwt_key);
  if (!token) return fail(StatusCode::Internal, "Failed to sign login token: " + token.error());
  return pb::LoginReply{std::move(*token), row.full_name};
}

}  // namespace olv::dashboard_server::routes
