// DeleteUser: the account goes with every entry that names it (memberships,
// invitations, activation and reset codes, sandbox grants), unless some
// workspace would be left without a full administrator; its files, artifacts
// and feedback keep its id as their history. Everything is read, checked and
// written inside one transaction, so a change another call commits meanwhile
// (a demotion, a removal, a new group member, a rename) is never written
// over, and two administrators deleting themselves at once cannot both leave.
#include <algorithm>
#include <map>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/transaction.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/activation_token.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/filesystem_sandbox.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/group.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/password_reset.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/query_rows.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/role.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/workspace.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/accounts.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/file_content.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/permissions.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"

namespace olv::dashboard_server::routes {

using utils::fail;
using utils::StatusCode;

namespace {

docstore::Document id_texts(const std::vector<RecordId>& ids) {
  docstore::Document list = docstore::Document::array();
  for (const auto& id : ids) list.push_back(id.to_string());
  return list;
}

// Roles that still list the user once the member workspaces are done: those
// of workspaces the user holds a role in without being a member. The rule
// holds there too, for a workspace that still exists.
StatusOr<void> leave_remaining_roles(const database::Store& tx, const RecordId& user) {
  auto holding = tx.select<objects::Role>({database::has_member("members", user), {}, {}});
  if (!holding) return read_failure("Failed to query roles: ", "Failed to take roles result: ", holding.error());
  std::map<std::string, RecordId> workspaces;
  for (const auto& role : *holding) workspaces.emplace(role.workspace_id.to_string(), role.workspace_id);
  for (const auto& [text, workspace] : workspaces) {
    auto roles = permissions::workspace_roles(tx, workspace);
    if (!roles) return std::unexpected(roles.error());
    std::vector<const objects::Role*> changed;
    for (auto& role : *roles) {
      if (erase_every(role.members, user)) changed.push_back(&role);
    }
    auto exists = tx.get<objects::Workspace>(workspace);
    if (!exists) return read_failure("Failed to query workspace: ", "Failed to take workspace result: ", exists.error());
    if (*exists) {
      if (auto kept = permissions::ensure_roles_keep_full_admin(*roles); !kept) return kept;
    }
    for (const auto* role : changed) {
      if (auto r = tx.update(*role); !r) return db_failure("Failed to update role: ", r.error());
    }
  }
  return {};
}

// Groups that still list the user: those of workspaces the user is no
// member of (or that are gone).
StatusOr<void> leave_remaining_groups(const database::Store& tx, const RecordId& user) {
  auto groups = tx.select<objects::Group>({database::has_member("members", user), {}, {}});
  if (!groups) return read_failure("Failed to query groups: ", "Failed to take groups result: ", groups.error());
  for (auto& group : *groups) {
    erase_every(group.members, user);
    std::erase_if(group.member_permissions, [&](const auto& e) { return e.user_id == user; });
    if (auto r = tx.update(group); !r) return db_failure("Failed to update group: ", r.error());
  }
  return {};
}

// The sandbox grants whose subject is the account, in every workspace (also
// those it has left, where they no longer counted): none names an account
// that is gone.
StatusOr<void> remove_user_grants(const database::Store& tx, const RecordId& user) {
  auto grants = tx.select<objects::FilesystemSandboxGrant>(
      {database::text_is("subject_id", utils::record_key_string(user)), {}, {}});
  if (!grants) return db_failure("Failed to delete user sandbox grants: ", grants.error());
  for (const auto& grant : *grants) {
    if (grant.subject_type != objects::FilesystemSandboxSubjectType::User || !grant.id) continue;
    if (auto r = tx.remove(*grant.id); !r) return db_failure("Failed to delete user sandbox grants: ", r.error());
  }
  return {};
}

}  // namespace

StatusOr<pb::StandardReply> delete_user(const RecordId& user_id) {
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());

  std::vector<objects::Artifact> cancelled;
  auto done = database::in_transaction(**db, "delete user", [&](const database::Store& tx) -> StatusOr<void> {
    auto user = tx.select_first<objects::IdEmailRow>({database::id_in({user_id}), {}, {}});
    if (!user) return db_failure("Failed to query user: ", user.error());
    if (!*user) return fail(StatusCode::NotFound, "user_not_found");
    const std::string email = (*user)->email;

    auto workspaces = tx.select<objects::Workspace>({database::has_member("members", user_id), {}, {}});
    if (!workspaces) {
      return read_failure("Failed to query workspaces: ", "Failed to take workspaces result: ", workspaces.error());
    }
    for (const auto& workspace : *workspaces) {
      if (!workspace.id) continue;
      const std::string key = utils::record_key_string(*workspace.id);
      if (auto out = take_user_out_of_workspace(tx, *workspace.id, key, user_id); !out) return out;
      auto open = cancel_open_uploads(tx, *workspace.id, key, user_id);
      if (!open) return std::unexpected(open.error());
      cancelled.insert(cancelled.end(), std::make_move_iterator(open->begin()), std::make_move_iterator(open->end()));
    }
    if (auto r = leave_remaining_roles(tx, user_id); !r) return r;
    if (auto r = leave_remaining_groups(tx, user_id); !r) return r;

    if (auto r = tx.remove(user_id); !r) return db_failure("Failed to delete user: ", r.error());
    const auto invites = docstore::Filter::eq("email", email) || database::refers_to("user", user_id);
    if (auto r = tx.remove_where("pending_invite", invites); !r) {
      return db_failure("Failed to delete pending invites: ", r.error());
    }
    const auto own = database::refers_to("user_id", user_id);
    if (auto r = tx.remove_where(objects::ActivationToken::kTable, own); !r) {
      return db_failure("Failed to delete activation tokens: ", r.error());
    }
    if (auto r = tx.remove_where(objects::PasswordReset::kTable, own); !r) {
      return db_failure("Failed to delete password resets: ", r.error());
    }
    if (auto r = remove_user_grants(tx, user_id); !r) return r;
    return {};
  });
  if (!done) return std::unexpected(done.error());
  abort_uploads(cancelled);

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
