#pragma once

// One sequence per kind of change to a workspace's resources. Each operation's
// module holds its row (the kind's noun, its lists, its permission key and the
// texts that do not follow from the noun) and hands it here together with what
// only that operation does. The workspace and group lists a change writes are
// changed in place inside its transaction, so concurrent changes all land.

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/transaction.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/group.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/workspace.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/permissions.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"
#include "olv_dashboard/proto/messages.h"

namespace olv::dashboard_server::routes::resources {

namespace pb = olv_dashboard;
using utils::fail;
using utils::StatusCode;
using WorkspaceList = std::vector<RecordId> objects::Workspace::*;
using GroupList = std::vector<RecordId> objects::Group::*;

// The pattern with each "{}" replaced by the next argument.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args);
inline std::string cat(std::string_view a, std::string_view b, std::string_view c = {}) {
  std::string out(a);
  out.append(b).append(c);
  return out;
}
inline pb::StandardReply success() { return {"ok", "success"}; }

// ---- Adds ----------------------------------------------------------------

struct AddKind {
  std::string_view noun;             // "tool": the "add tool" transaction, "Insert tool error: "...
  std::string_view list;             // the workspace's list of the kind
  std::string_view permission;       // "manage_tools"
  std::string_view workspace_store;  // "Update workspace error: "
  bool reads_lists = false;          // the kind's checks read the workspace's lists
};

// The workspace without its lists (which may be long): only its id is set.
StatusOr<objects::Workspace> workspace_present(const database::Store& store, std::string_view workspace_key);

// In one transaction: the workspace (whole when the kind reads its lists),
// the permission, then `prepare(tx, workspace)` (the kind's own checks and
// conversions, answering the record) before anything is written; then the
// record, `link(tx, new id)` and the workspace's list. A workspace deleted
// meanwhile gets nothing.
template <database::stored_record T, class Prepare, class Link>
StatusOr<pb::ObjectAddedReply> add(const AddKind& kind, const RecordId& caller, std::string_view workspace_key,
                                   Prepare&& prepare, Link&& link) {
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  const RecordId workspace_id = utils::record_id("workspace", workspace_key);
  std::optional<RecordId> created_id;
  auto done = database::in_transaction(**db, cat("add ", kind.noun), [&](const database::Store& tx) -> StatusOr<void> {
    auto workspace = kind.reads_lists ? load_workspace(tx, workspace_key) : workspace_present(tx, workspace_key);
    if (!workspace) return std::unexpected(workspace.error());
    if (auto allowed = permissions::require_permission(tx, workspace_id, caller, kind.permission); !allowed) {
      return allowed;
    }
    StatusOr<T> record = prepare(tx, *workspace);
    if (!record) return std::unexpected(record.error());
    auto created = tx.create(*record);
    if (!created) return db_failure(cat("Insert ", kind.noun, " error: "), created.error());
    if (!created->id) return fail(StatusCode::Internal, cat("Inserted ", kind.noun, " is missing id"));
    if (auto linked = link(tx, *created->id); !linked) return linked;
    if (auto r = tx.add_to_list(workspace_id, kind.list, *created->id); !r) return db_failure(kind.workspace_store, r.error());
    created_id = *created->id;
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return pb::ObjectAddedReply{"ok", "success", utils::record_key_literal(*created_id)};
}

// ---- Updates -------------------------------------------------------------

struct UpdateKind {
  std::string_view noun;        // "tool": "Failed to query tool: ", "Update tool error: ", "Failed to update tool"
  std::string_view permission;  // "manage_tools"
  WorkspaceList list;           // where the workspace lists the target
  std::string_view not_listed;  // "{}" the target key, then the workspace key
  std::string_view no_record;   // "{}" the target key
};

// In one transaction ("update <noun>"): the workspace, the permission,
// `check(workspace)`, the target's place in the workspace and its record; then
// `build(stored record)` answers the record that replaces it.
template <database::stored_record T, class Check, class Build>
StatusOr<pb::StandardReply> update(const UpdateKind& kind, const RecordId& caller, std::string_view workspace_key,
                                   std::string_view target_key, Check&& check, Build&& build) {
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  auto done = database::in_transaction(**db, cat("update ", kind.noun), [&](const database::Store& tx) -> StatusOr<void> {
    auto workspace = load_workspace(tx, workspace_key);
    if (!workspace) return std::unexpected(workspace.error());
    if (auto allowed = permissions::require_permission(tx, utils::record_id("workspace", workspace_key), caller,
                                                       kind.permission);
        !allowed) {
      return allowed;
    }
    if (auto checked = check(*workspace); !checked) return std::unexpected(checked.error());
    const RecordId target = utils::record_id(T::kTable, target_key);
    if (!holds((*workspace).*kind.list, target)) {
      return fail(StatusCode::NotFound, fill(kind.not_listed, {target_key, workspace_key}));
    }
    auto stored = tx.get<T>(target);
    if (!stored) {
      return read_failure(cat("Failed to query ", kind.noun, ": "), cat("Failed to take ", kind.noun, " result: "),
                          stored.error());
    }
    if (!*stored) return fail(StatusCode::NotFound, fill(kind.no_record, {target_key}));
    StatusOr<T> next = build(std::move(**stored));
    if (!next) return std::unexpected(next.error());
    next->id = target;
    auto written = tx.update(*next);
    if (!written) return db_failure(cat("Update ", kind.noun, " error: "), written.error());
    if (!*written) return fail(StatusCode::Internal, cat("Failed to update ", kind.noun));
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return success();
}

// ---- Deletes -------------------------------------------------------------

struct DeleteKind {
  std::string_view noun;        // "model"; also the record's table
  std::string_view list;        // the list of the kind on the workspace and on its groups
  WorkspaceList workspace_list;
  std::string_view permission;  // "manage_models"
  std::string_view missing_id;  // looked-up kinds: "Model record is missing id"
  bool in_groups = true;        // servers are listed by no group
};

// Models and agents: the permission by the workspace's key, the record looked
// up first; a record that is gone or that the workspace does not list is left
// alone with the success reply. Checked and removed in one transaction.
template <database::stored_record T>
StatusOr<pb::StandardReply> delete_looked_up(const DeleteKind& kind, const RecordId& caller,
                                             std::string_view workspace_key, std::string_view id_key) {
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  auto done = database::in_transaction(**db, cat("delete ", kind.noun), [&](const database::Store& tx) -> StatusOr<void> {
    auto workspace_id = permissions::require_permission_for_workspace_key(tx, workspace_key, caller, kind.permission);
    if (!workspace_id) return std::unexpected(workspace_id.error());
    auto found = tx.get<T>(utils::record_id(T::kTable, id_key));
    if (!found) {
      return read_failure(cat("Failed to query ", kind.noun, ": "), cat("Failed to take ", kind.noun, " result: "),
                          found.error());
    }
    if (!*found) return {};
    if (!(*found)->id) return fail(StatusCode::Internal, std::string(kind.missing_id));
    const RecordId id = *(*found)->id;
    auto workspace = tx.get<objects::Workspace>(*workspace_id);
    if (!workspace) {
      return read_failure("Failed to query workspace: ", "Failed to take workspace result: ", workspace.error());
    }
    if (!*workspace) return fail(StatusCode::NotFound, "Workspace does not exist");
    if (!holds((**workspace).*kind.workspace_list, id)) return {};
    if (auto r = tx.remove(id); !r) return db_failure(cat("Failed to delete ", kind.noun, ": "), r.error());
    if (auto r = tx.remove_from_list_where("group", database::refers_to("workspace_id", *workspace_id), kind.list, id);
        !r) {
      return db_failure("Failed to update groups: ", r.error());
    }
    if (auto r = tx.remove_from_list(*workspace_id, kind.list, id); !r) {
      return db_failure("Failed to update workspace: ", r.error());
    }
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return success();
}

// Tools, extensions and servers: the workspace loaded first; the record is
// never read, and an id the workspace does not list is left alone.
StatusOr<pb::StandardReply> delete_listed(const DeleteKind& kind, const RecordId& caller, std::string_view workspace_key,
                                          std::string_view id_key);

// ---- Links and unlinks ---------------------------------------------------

struct LinkKind {
  std::string_view noun;   // "model": the "link model" and "unlink model" transactions; also the table
  std::string_view list;   // the list of the kind on the workspace and on the group
  WorkspaceList workspace_list;
  GroupList group_list;
  std::string_view group_write;      // "Failed to update group: " or "Update group error: "
  std::string_view no_record;        // models, agents: "{}" the request's id
  std::string_view not_part;         // models, agents: Unavailable when the workspace does not list it
  std::string_view other_workspace;  // tools, extensions: another workspace lists the id
  std::string_view managers_only;    // tools, extensions: a group manager cannot add it to the workspace
};

// What the checks of a link or unlink found, read inside its transaction.
struct Opened {
  objects::Workspace workspace;
  RecordId workspace_id;
  objects::Group group;
  RecordId group_id;
  bool may_extend = false;  // the caller holds "link_resources"
};

// The workspace, (when `ask` is set) whether the caller holds "link_resources",
// then the group check that passes holders of it and the group's managers.
StatusOr<Opened> open_link(const database::Store& store, const RecordId& caller, std::string_view workspace_key,
                           std::string_view group_key, bool ask);

// Models and agents must exist and be listed by the workspace: NotFound
// `no_record`, Unavailable `not_part`.
template <database::stored_record T>
StatusOr<RecordId> listed_resource(const LinkKind& kind, const database::Store& store, const Opened& opened,
                                   std::string_view id_key) {
  auto found = store.get<T>(utils::record_id(T::kTable, id_key));
  if (!found) {
    return read_failure(cat("Failed to query ", kind.noun, ": "), cat("Failed to take ", kind.noun, " result: "),
                        found.error());
  }
  if (!*found) return fail(StatusCode::NotFound, fill(kind.no_record, {id_key}));
  const RecordId id = (*found)->id.value_or(utils::record_id(T::kTable, id_key));
  if (!holds(opened.workspace.*kind.workspace_list, id)) return fail(StatusCode::Unavailable, std::string(kind.not_part));
  return id;
}

// The resource's id as `resolve(tx, opened)` finds it after open_link's checks.
using ResolveId = std::function<StatusOr<RecordId>(const database::Store&, const Opened&)>;

// Adds the id to the group inside the "link <noun>" transaction, which runs
// the checks too: again each time (`again`), or only when the group does not
// hold it yet.
StatusOr<pb::StandardReply> link_to_group(const LinkKind& kind, const RecordId& caller, std::string_view workspace_key,
                                          std::string_view group_key, bool again, const ResolveId& resolve);

// Tools and extensions: an id the workspace does not list is added to it as
// well (refused when another workspace lists it, or for a group manager
// without "link_resources" when the group lacks it too); an extension also
// gets its read-write grant on "/extensions/<key>" once.
StatusOr<pb::StandardReply> link_or_adopt(const LinkKind& kind, const RecordId& caller, std::string_view workspace_key,
                                          std::string_view group_key, std::string_view id_key, bool extension);

// Every copy of the id leaves the group, in the "unlink <noun>" transaction,
// which runs the checks too.
StatusOr<pb::StandardReply> unlink_from_group(const LinkKind& kind, const RecordId& caller,
                                              std::string_view workspace_key, std::string_view group_key,
                                              const ResolveId& resolve);

}  // namespace olv::dashboard_server::routes::resources
