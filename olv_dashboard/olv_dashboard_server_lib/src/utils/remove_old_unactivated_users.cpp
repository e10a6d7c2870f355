/*
 * Selects the accounts that are not activated and older than the grace period, logs their names in
 * one line, then deletes them one at a time through routes::delete_user. A failure before the loop
 * ends the run; a failed deletion is logged and the loop goes on with the next account.
 */
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/remove_old_unactivated_users.h"

#include <string>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/database.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/query_rows.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/accounts.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/time.h"
#include "olv_dashboard/proto/status_text.h"
#include "platform/log/log.h"

namespace olv::dashboard_server::utils {

namespace {

constexpr std::string_view kLog = "olv_dashboard_server_lib::utils::remove_old_unactivated_users";
constexpr std::uint64_t kGraceSecs = 604800;

// Told by the message text alone, so another wording of it would turn the skipped case into an
// error line.
bool is_missing_user_table(const database::DbError& e) {
  return e.message.find("The table 'user' does not exist") != std::string::npos;
}

}  // namespace

void remove_old_unactivated_users() {
  auto db = database::database();
  if (!db) {
    log::error(kLog, "Failed to query old unactivated users: {}", db.error().message);
    return;
  }
  const std::uint64_t now = get_unix_time();
  // The subtraction is unsigned: without the test a clock reading below 604800 would wrap to a
  // huge cutoff and select every unactivated account. With now = 1000000 the cutoff is 395200.
  const std::uint64_t cutoff = now > kGraceSecs ? now - kGraceSecs : 0;
  auto rows = (*db)->store().select<objects::IdUsernameRow>(
      {docstore::Filter::eq("is_activated", false) && docstore::Filter::lt("timestamp_created", cutoff), {}, {}});
  if (!rows) {
    if (is_missing_user_table(rows.error())) {
      log::info(kLog, "Skipping old-user cleanup because the user table does not exist yet");
    } else if (rows.error().kind == database::DbErrorKind::decode) {
      log::error(kLog, "Failed to decode old unactivated users query result: {}", rows.error().message);
    } else {
      log::error(kLog, "Failed to query old unactivated users: {}", rows.error().message);
    }
    return;
  }
  std::string names;
  for (const auto& row : *rows) {
    if (!names.empty()) names += ", ";
    names += row.username;
  }
  log::info(kLog, "Going to remove {} old users!", names);
  for (const auto& row : *rows) {
    if (!row.id) continue;
    if (auto deleted = routes::delete_user(*row.id); !deleted) {
      log::error(kLog, "Error deleting {}: {}", row.username, olv_dashboard::status_text(deleted.error()));
    }
  }
}

}  // namespace olv::dashboard_server::utils
