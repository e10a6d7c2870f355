/*
 * Turns the token in a call's metadata into the user record it names. The checks run from cheap to
 * costly: the text of the header, the token's signature and claims, then the database lookup. What
 * the caller sent wrong ends as Unauthenticated or InvalidArgument, while faults of the server's
 * own configuration, database or records end as Internal.
 */
#include "olv_dashboard/olv_dashboard_server_lib/src/check_auth/check_auth.h"

#include "olv_dashboard/olv_dashboard_server_lib/src/database/database.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/server_config.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/jwt.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/time.h"

namespace olv::dashboard_server {

using utils::fail;
using utils::StatusCode;

namespace {

// Accepts tab and the bytes 0x20 to 0x7E; the byte is unsigned, so anything from 0x80 up is
// refused. An empty value passes here and is left to the token check.
bool is_visible_text(std::string_view value) {
  for (unsigned char c : value) {
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return false;
  }
  return true;
}

}  // namespace

utils::StatusOr<objects::User> check_auth(const olv_dashboard::transport::Metadata& metadata) {
  const auto value = metadata.get("authorization");
  if (!value) return fail(StatusCode::Unauthenticated, "No valid auth token");
  if (!is_visible_text(*value)) return fail(StatusCode::InvalidArgument, "authentication invalid");

  auto config = objects::server_config();
  if (!config) return fail(StatusCode::Internal, config.error());
  auto claims = utils::verify_hs256(*value, (*config)->jwt_key, utils::get_unix_time());
  if (!claims) return fail(StatusCode::Unauthenticated, "Token invalid: " + claims.error());
  if (!claims->sub) return fail(StatusCode::Unauthenticated, "Token missing subject");
  // The subject is split at its first colon, so "user:a:b" gives the table "user" and the key
  // "a:b".
  const auto colon = claims->sub->find(':');
  if (colon == std::string::npos) return fail(StatusCode::Unauthenticated, "Token subject invalid");
  const database::RecordId user_id{claims->sub->substr(0, colon), claims->sub->substr(colon + 1)};

  auto db = database::database();
  if (!db) return fail(StatusCode::Internal, db.error().message);
  auto user = (*db)->store().get<objects::User>(user_id);
  if (!user) {
    if (user.error().kind == database::DbErrorKind::decode) {
      return fail(StatusCode::Internal, "Failed to decode authenticated user: " + user.error().message);
    }
    return fail(StatusCode::Internal, "Failed to query authenticated user: " + user.error().message);
  }
  // The lookup has two layers: an error means the query or decoding failed, an empty result that
  // no such record exists, as when a user was deleted after the token was issued.
  if (!*user) return fail(StatusCode::Unauthenticated, "User not found");
  if (!(*user)->id) return fail(StatusCode::Internal, "Authenticated user record is missing id");
  return std::move(**user);
}

}  // namespace olv::dashboard_server
