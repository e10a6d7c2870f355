// UpdateArtifactEndpoint: replaces an endpoint's name and whole configuration;
// the credentials are kept unless replaced or cleared.
#include "olv_dashboard/olv_dashboard_server_lib/src/database/transaction.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/artifact_endpoint_access.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/artifacts.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/text.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/time.h"

namespace olv::dashboard_server::routes {

using utils::fail;
using utils::StatusCode;

// Decides one credential from three inputs, with clear ahead of a submitted value and that ahead
// of the stored one. With "abc" stored, a submitted "xyz" gives "xyz", a submitted "  " gives
// "abc", and clear gives nothing even when "xyz" came along.
std::optional<std::string> select_secret(const std::optional<std::string>& stored,
                                         const std::optional<std::string>& submitted, bool clear) {
  if (clear) return std::nullopt;
  // Blank text counts as not submitted, so it cannot wipe a stored credential; only clear does
  // that. The trimming serves the test alone: the text is returned as it came.
  if (submitted && !utils::trim_white_space(*submitted).empty()) return submitted;
  return stored;
}

StatusOr<pb::StandardReply> update_artifact_endpoint(const RecordId& caller,
                                                     const pb::UpdateArtifactEndpointObj& request) {
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  // The endpoint is read, and the workspace and the caller's right checked,
  // in the transaction that writes it back.
  auto done = database::in_transaction(**db, "update artifact endpoint", [&](const database::Store& tx) -> StatusOr<void> {
    auto workspace = require_workspace_admin(tx, request.workspace_id, caller);
    if (!workspace) return std::unexpected(workspace.error());
    auto endpoint = artifact_endpoint_for_workspace(tx, request.workspace_id, request.endpoint_id);
    if (!endpoint) return std::unexpected(endpoint.error());
    // The two credentials are chosen independently, so a request may replace one and keep the
    // other.
    const auto access_key_id =
        select_secret(endpoint->config.access_key_id, request.access_key_id, request.clear_access_key_id);
    const auto secret_access_key =
        select_secret(endpoint->config.secret_access_key, request.secret_access_key, request.clear_secret_access_key);
    // Validation gets the merged credentials, not just those in the request. The initializer is
    // positional, and the last two entries have the same type: swapped, they would still compile.
    auto validated = validate_storage_config({request.provider, request.name, request.endpoint, request.region,
                                              request.bucket, request.public_base_url, request.path_style,
                                              request.key_prefix, access_key_id, secret_access_key});
    if (!validated) return std::unexpected(validated.error());
    endpoint->name = std::move(validated->first);
    // The validated configuration replaces the stored one entirely, which is why kept credentials
    // had to be merged in beforehand.
    endpoint->config = std::move(validated->second);
    endpoint->timestamp_updated = utils::get_unix_time();
    auto written = tx.update(*endpoint);
    if (!written) return db_failure("Failed to update artifact endpoint: ", written.error());
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return pb::StandardReply{"ok", "success"};
}

}  // namespace olv::dashboard_server::routes
