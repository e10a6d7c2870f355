/*
 * Turns database errors into the Status values that routes answer with, loads workspaces, checks
 * names and takes users out of workspaces. A lookup keeps a failed read (Internal) apart from an
 * absent record (NotFound). The removal edits roles and groups in memory, has the remaining
 * administrators checked before the first write, then saves just the records that changed.
 * remove_member runs this in one transaction after the caller's guard, and calls abort_uploads
 * only once that transaction has succeeded.
 */
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_common.h"

#include "olv_dashboard/olv_dashboard_server_lib/src/objects/group.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/file_content.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/permissions.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/text.h"

namespace olv::dashboard_server::routes {

using utils::fail;
using utils::StatusCode;

std::unexpected<utils::Status> read_failure(std::string_view query_words, std::string_view take_words,
                                            const database::DbError& error) {
  const bool decode = error.kind == database::DbErrorKind::decode;
  return fail(StatusCode::Internal, std::string(decode ? take_words : query_words) + error.message);
}

std::unexpected<utils::Status> db_failure(std::string_view words, const database::DbError& error) {
  return fail(StatusCode::Internal, std::string(words) + error.message);
}

StatusOr<objects::Workspace> load_workspace(const database::Store& store, std::string_view workspace_key) {
  auto found = store.get<objects::Workspace>(utils::record_id("workspace", workspace_key));
  // The result has two layers: the outer one fails on a database error, the inner optional is
  // empty when no record has the key.
  if (!found) return read_failure("Failed to query workspace: ", "Failed to take workspace result: ", found.error());
  if (!*found) return fail(StatusCode::NotFound, "Workspace id " + std::string(workspace_key) + " not found");
  return std::move(**found);
}

objects::Role* find_role(std::vector<objects::Role>& roles, std::string_view role_id) {
  for (auto& role : roles) {
    // Roles without an id are passed over. The pointer aims into the caller's vector, so it goes
    // stale once that vector grows or is destroyed.
    if (role.id && utils::record_key_literal(*role.id) == role_id) return &role;
  }
  return nullptr;
}

bool holds_control(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass the test below
    // 0x20; without the cast, names with non-ASCII letters would be refused.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

StatusOr<void> check_name_bounds(std::string_view name, std::string_view subject) {
  // Bytes count, not characters: 127 two-byte letters (254 bytes) pass, 128 of them (256 bytes) do
  // not.
  if (name.size() > kMaxNameBytes) {
    return fail(StatusCode::InvalidArgument, std::string(subject) + " cannot be longer than 255 bytes");
  }
  if (holds_control(name)) return fail(StatusCode::InvalidArgument, std::string(subject) + " cannot contain control characters");
  return {};
}

StatusOr<std::string> workspace_name(std::string_view requested) {
  // Trimming comes first, so the bounds apply to the name that is returned and a name of blanks
  // alone is found empty.
  std::string name(utils::trim_white_space(requested));
  if (name.empty()) return fail(StatusCode::InvalidArgument, "Workspace name cannot be empty");
  // An invitation carries the name into the invitee's snapshot.
  if (auto bounded = check_name_bounds(name, "Workspace names"); !bounded) return std::unexpected(bounded.error());
  return name;
}

StatusOr<void> ensure_workspace_name_free(const database::Store& store, const RecordId& user, const std::string& name,
                                          const std::optional<RecordId>& except) {
  auto where = database::has_member("members", user) && database::lower_equals("name", name);
  // A workspace being renamed passes its own id here, otherwise it would collide with itself when
  // only the case of its name changes.
  if (except) where = where && !database::id_in({*except});
  auto found = store.select_first<objects::Workspace>({where, {}, {}});
  if (!found) {
    return read_failure("Failed to check workspace name: ", "Failed to read workspace name check: ", found.error());
  }
  if (*found) return fail(StatusCode::AlreadyExists, "Workspace name '" + name + "' already exists");
  return {};
}

StatusOr<void> take_user_out_of_workspace(const database::Store& tx, const RecordId& workspace_id,
                                          std::string_view workspace_key, const RecordId& user) {
  auto workspace = reread<objects::Workspace>(tx, workspace_id, "Failed to update workspace: ");
  if (!workspace) return std::unexpected(workspace.error());
  if (!*workspace) return fail(StatusCode::NotFound, "Workspace id " + std::string(workspace_key) + " not found");

  auto roles = permissions::workspace_roles(tx, workspace_id);
  if (!roles) return std::unexpected(roles.error());
  // These point into *roles, which must not be resized or reordered before the updates below have
  // used them.
  std::vector<const objects::Role*> changed_roles;
  for (auto& role : *roles) {
    if (erase_every(role.members, user)) changed_roles.push_back(&role);
  }
  if (auto kept = permissions::ensure_roles_keep_full_admin(*roles); !kept) return kept;

  auto groups = tx.select<objects::Group>({database::refers_to("workspace_id", workspace_id), {}, {}});
  if (!groups) return read_failure("Failed to query groups: ", "Failed to take groups result: ", groups.error());
  for (auto& group : *groups) {
    // Two separate statements, because joining the erasures with || would skip the permission
    // entries whenever the user was also a member.
    const bool member = erase_every(group.members, user);
    const bool entries = std::erase_if(group.member_permissions, [&](const auto& e) { return e.user_id == user; }) > 0;
    if (!member && !entries) continue;
    if (auto r = tx.update(group); !r) return db_failure("Failed to update group: ", r.error());
  }
  for (const auto* role : changed_roles) {
    if (auto r = tx.update(*role); !r) return db_failure("Failed to update role: ", r.error());
  }
  if (erase_every((*workspace)->members, user)) {
    if (auto r = tx.update(**workspace); !r) return db_failure("Failed to update workspace: ", r.error());
  }
  return {};
}

StatusOr<void> remove_member(const database::Database& db, std::string_view phrase, const RecordId& workspace_id,
                             std::string_view workspace_key, const RecordId& user, const StoreCheck& guard) {
  // Declared outside the transaction body so that the list outlives it. The body assigns the list
  // whole, so running it twice would not gather duplicates.
  std::vector<objects::Artifact> cancelled;
  auto done = database::in_transaction(db, phrase, [&](const database::Store& tx) -> StatusOr<void> {
    if (auto allowed = guard(tx); !allowed) return allowed;
    if (auto out = take_user_out_of_workspace(tx, workspace_id, workspace_key, user); !out) return out;
    auto open = cancel_open_uploads(tx, workspace_id, workspace_key, user);
    if (!open) return std::unexpected(open.error());
    cancelled = std::move(*open);
    return {};
  });
  // After a failed transaction the uploads must not be aborted, as their cancelling was not stored
  // either.
  if (!done) return done;
  abort_uploads(cancelled);
  return {};
}

}  // namespace olv::dashboard_server::routes
