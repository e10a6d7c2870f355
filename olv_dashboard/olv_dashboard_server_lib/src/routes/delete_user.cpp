#include <algorithm>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/transaction.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/group.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/query_rows.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/role.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/workspace.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/accounts.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/permissions.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"

namespace olv::dashboard_server::routes {

using utils::fail;
using utils::StatusCode;

namespace {

// Removes every copy; answers whether there was one.
bool erase_all(std::vector<RecordId>& list, const RecordId& id) { return std::erase(list, id) > 0; }

docstore::Document id_texts(const std::vector<RecordId>& ids) {
  docstore::Document list = docstore::Document::array();
  for (const auto& id : ids) list.push_back(id.to_string());
  return list;
}

std::string failure(std::string_view words, const database::DbError& e) { return std::string(words) + e.message; }

}  // namespace

StatusOr<pb::StandardReply> delete_user(const RecordId& user_id) {
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  const auto store = (*db)->store();

  auto user = store.select_first<objects::IdEmailRow>({database::id_in({user_id}), {}, {}});
  if (!user) return fail(StatusCode::Internal, failure("Failed to query user: ", user.error()));
  if (!*user) return fail(StatusCode::NotFound, "user_not_found");
  const std::string email = (*user)->email;

  auto workspaces = store.select<objects::Workspace>({database::has_member("members", user_id), {}, {}});
  if (!workspaces) {
    const bool decode = workspaces.error().kind == database::DbErrorKind::decode;
    return fail(StatusCode::Internal, failure(decode ? "Failed to take workspaces result: " : "Failed to query workspaces: ",
                                              workspaces.error()));
  }
  std::vector<objects::Role> kept_roles;
  for (const auto& workspace : *workspaces) {
    if (!workspace.id) continue;
    auto roles = permissions::workspace_roles(*workspace.id);
    if (!roles) return std::unexpected(roles.error());
    for (auto& role : *roles) erase_all(role.members, user_id);
    if (auto kept = permissions::ensure_roles_keep_full_admin(*roles); !kept) return std::unexpected(kept.error());
    kept_roles.insert(kept_roles.end(), std::make_move_iterator(roles->begin()), std::make_move_iterator(roles->end()));
  }

  auto groups = store.select<objects::Group>({database::has_member("members", user_id), {}, {}});
  if (!groups) {
    const bool decode = groups.error().kind == database::DbErrorKind::decode;
    return fail(StatusCode::Internal,
                failure(decode ? "Failed to take groups result: " : "Failed to query groups: ", groups.error()));
  }
  for (auto& group : *groups) erase_all(group.members, user_id);
  for (auto& workspace : *workspaces) erase_all(workspace.members, user_id);

  auto done = database::in_transaction(**db, "delete user", [&](const database::Store& tx) -> StatusOr<void> {
    if (auto r = tx.remove(user_id); !r) return fail(StatusCode::Internal, failure("Failed to delete user: ", r.error()));
    for (const auto& group : *groups) {
      if (auto r = tx.update(group); !r) {
        return fail(StatusCode::Internal, failure("Failed to update group: ", r.error()));
      }
    }
    const auto invites = docstore::Filter::eq("email", email) || database::refers_to("user", user_id);
    if (auto r = tx.remove_where("pending_invite", invites); !r) {
      return fail(StatusCode::Internal, failure("Failed to delete pending invites: ", r.error()));
    }
    if (auto r = tx.remove_where("activation_token", database::refers_to("user_id", user_id)); !r) {
      return fail(StatusCode::Internal, failure("Failed to delete activation tokens: ", r.error()));
    }
    for (const auto& workspace : *workspaces) {
      if (auto r = tx.update(workspace); !r) {
        return fail(StatusCode::Internal, failure("Failed to update workspace: ", r.error()));
      }
    }
    for (const auto& role : kept_roles) {
      if (auto r = tx.update(role); !r) return fail(StatusCode::Internal, failure("Failed to update role: ", r.error()));
    }
    return {};
  });
  if (!done) return std::unexpected(done.error());

  if (auto cleaned = clean_orphans(); !cleaned) {
    return fail(StatusCode::Internal, "Failed to clean orphans: " + cleaned.error());
  }
  return pb::StandardReply{"ok", "success"};
}

std::expected<void, std::string> clean_orphans() {
  auto db = database::database();
  if (!db) return std::unexpected(db.error().message);
  auto done = database::in_transaction(**db, "clean orphans", [&](const database::Store& tx) -> StatusOr<void> {
    auto internal = [](const database::DbError& e) { return fail(StatusCode::Internal, e.message); };
    auto orphans = tx.table("workspace").select({docstore::Filter::is_empty_array("members"), {}, {}});
    if (!orphans) return internal(database::from_store(orphans.error()));
    std::vector<RecordId> orphan_ids;
    for (const auto& doc : *orphans) {
      if (auto id = RecordId::parse(doc.at("id").get<std::string>())) orphan_ids.push_back(std::move(*id));
    }
    if (orphan_ids.empty()) return {};
    const auto in_orphans = docstore::Filter::in("workspace_id", id_texts(orphan_ids));
    auto groups = tx.select<objects::Group>({in_orphans, {}, {}});
    if (!groups) return internal(groups.error());
    for (const auto& group : *groups) {
      if (auto r = tx.remove_where("model", database::id_in(group.models)); !r) return internal(r.error());
      if (auto r = tx.remove_where("agent", database::id_in(group.agents)); !r) return internal(r.error());
      if (group.id) {
        if (auto r = tx.remove(*group.id); !r) return internal(r.error());
      }
    }
    if (auto r = tx.remove_where("role", in_orphans); !r) return internal(r.error());
    return {};
  });
  if (!done) return std::unexpected(done.error().message);
  return {};
}

}  // namespace olv::dashboard_server::routes
