#include "olv_dashboard/olv_dashboard_server_lib/src/database/schema.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/lists_aside.h"
#include "platform/log/log.h"

namespace olv::dashboard_server::database {

namespace {

constexpr std::string_view kLog = "olv_dashboard_server_lib::database";

struct Index {
  std::string_view table;
  std::string_view name;
  std::vector<std::string> fields;
};

// The fields the routes find records by. Lists ("$x IN members") cannot be
// indexed; the record key is indexed already.
const std::vector<Index>& indexes() {
  static const std::vector<Index> list = {
      {"user", "username", {"username"}},
      {"user", "email", {"email"}},
      {"group", "workspace", {"workspace_id"}},
      {"role", "workspace", {"workspace_id"}},
      {"pending_invite", "workspace", {"workspace_id"}},
      {"pending_invite", "user", {"user"}},
      {"pending_invite", "email", {"email"}},
      {"activation_token", "user", {"user_id"}},
      {"activation_token", "token", {"token"}},
      {"password_reset", "user", {"user_id"}},
      {"artifact", "upload", {"upload_id", "user_id"}},
      {"artifact", "workspace", {"workspace_id", "created_at"}},
      {"artifact", "endpoint", {"artifact_endpoint_id"}},
      {"artifact_endpoint", "workspace", {"workspace_id", "timestamp_created"}},
      {"feedback_entry", "workspace", {"workspace_id"}},
      // With the key, a listing ordered by path and key needs no sorting.
      {"workspace_file", "path_key", {"workspace_id", "path", "id"}},
      {"workspace_file", "parent", {"parent_id"}},
      {"workspace_file", "artifact", {"artifact_id"}},
      {"workspace_folder_group_link", "folder", {"workspace_id", "folder_id", "group_id"}},
      {"workspace_folder_group_link", "group", {"group_id"}},
      {"workspace_filesystem_sandbox_grant", "workspace", {"workspace_id", "path_prefix"}},
      // A caller's access reads only the grants whose subject it could be.
      {"workspace_filesystem_sandbox_grant", "subject", {"workspace_id", "subject_id"}},
  };
  return list;
}

// Indexes an entry above replaced; stores made before still hold them.
const std::vector<std::pair<std::string_view, std::string_view>>& retired_indexes() {
  static const std::vector<std::pair<std::string_view, std::string_view>> list = {{"workspace_file", "path"}};
  return list;
}

}  // namespace

DbResult<void> ensure_core_schema(const docstore::Session& session) {
  std::optional<DbError> first_error;
  bool any_done = false;
  auto step = [&](std::string_view what, const docstore::Result<void>& r) {
    if (r) {
      any_done = true;
      return;
    }
    log::warn(kLog, "schema step {} failed: {}", what, r.error().message);
    if (!first_error) first_error = from_store(r.error());
  };

  for (std::string_view table : kCoreTables) step(table, session.table(table).define());
  for (const Index& index : indexes()) {
    step(std::string(index.table) + "." + std::string(index.name),
         session.table(index.table).define_index(index.name, index.fields));
  }
  for (const auto& [table, name] : retired_indexes()) {
    step(std::string(table) + "." + std::string(name) + " (retired)", session.table(table).drop_index(name));
  }

  // Groups stored before the field existed would not decode without it.
  const std::string flag = "allow_local_message_retention_on_removal";
  auto migrated = session.table("group").update_where(docstore::Filter::is_absent(flag),
                                                      [&](docstore::Document& doc) { doc[flag] = false; });
  if (migrated) {
    any_done = true;
    if (*migrated > 0) log::info(kLog, "set {} to false on {} groups", flag, *migrated);
  } else {
    step("migration", std::unexpected(migrated.error()));
  }

  // Workspaces stored with their resource lists inside: the lists move aside.
  auto aside = aside::move_all_aside(session);
  if (aside) {
    any_done = true;
    if (*aside > 0) log::info(kLog, "moved the resource lists of {} workspaces out of their records", *aside);
  } else {
    log::warn(kLog, "schema step lists failed: {}", aside.error().message);
    if (!first_error) first_error = aside.error();
  }

  if (!any_done && first_error) return std::unexpected(*first_error);
  return {};
}

}  // namespace olv::dashboard_server::database
