/*
 * Carries out the deletes, links and unlinks that differ between resource kinds only in the row
 * describing the kind. Each operation opens one transaction, runs its checks through the
 * transaction's store and starts writing only once they have passed. link_to_group and
 * unlink_from_group share in_link_transaction, while link_or_adopt has its own sequence because it
 * may also write the workspace's list and a sandbox grant. A kind names its list twice, as text
 * for changes made in the database and as a member pointer for looking into a loaded record, and
 * both must mean the same list.
 */
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resource_families.h"

#include <algorithm>

#include "olv_dashboard/olv_dashboard_server_lib/src/objects/extension.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/filesystem_sandbox.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/time.h"

namespace olv::dashboard_server::routes::resources {

// Walks the pattern once, copying the text before each hole and then the argument. "{} not in {}"
// with "a" and "b" gives "a not in b": the holes are at 0 and 10, and `at` ends at 12, the
// pattern's length, so the tail is empty. Inserted text is not searched again, so an argument that
// itself contains "{}" stays as it is.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  auto arg = args.begin();
  std::size_t at = 0;
  for (std::size_t hole; (hole = pattern.find("{}", at)) != std::string_view::npos && arg != args.end(); ++arg) {
    out.append(pattern.substr(at, hole - at)).append(*arg);
    at = hole + 2;
  }
  // When the arguments run out first, the holes left over are copied as literal "{}"; spare
  // arguments are ignored.
  out.append(pattern.substr(at));
  return out;
}

// Counts instead of loading. The result must not be written back or asked for its members, since
// its empty lists say nothing about the stored ones.
StatusOr<objects::Workspace> workspace_present(const database::Store& store, std::string_view workspace_key) {
  objects::Workspace workspace;
  workspace.id = utils::record_id("workspace", workspace_key);
  // By its key: a look-up of the primary key, not a set to match against.
  auto found = store.count("workspace", database::Filter::eq("id", workspace.id->to_string()));
  if (!found) return db_failure("Failed to query workspace: ", found.error());
  if (*found == 0) return fail(StatusCode::NotFound, "Workspace id " + std::string(workspace_key) + " not found");
  return workspace;
}

StatusOr<pb::StandardReply> delete_listed(const DeleteKind& kind, const RecordId& caller, std::string_view workspace_key,
                                          std::string_view id_key) {
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  const RecordId workspace_id = utils::record_id("workspace", workspace_key);
  // The noun doubles as the table name, so a kind's noun cannot be reworded freely.
  const RecordId id = utils::record_id(kind.noun, id_key);
  auto done = database::in_transaction(**db, cat("delete ", kind.noun), [&](const database::Store& tx) -> StatusOr<void> {
    auto workspace = load_workspace(tx, workspace_key);
    if (!workspace) return std::unexpected(workspace.error());
    if (auto allowed = permissions::require_permission(tx, workspace_id, caller, kind.permission); !allowed) {
      return allowed;
    }
    // An id that is not listed ends in the success reply with nothing changed. That makes a
    // repeated delete harmless, and it keeps a manager of this workspace from deleting a record
    // that it does not list.
    if (!holds((*workspace).*kind.workspace_list, id)) return {};
    if (auto r = tx.remove_from_list(workspace_id, kind.list, id); !r) return db_failure("Update workspace error: ", r.error());
    // Only groups of this workspace are searched. Kinds that no group lists skip the step.
    if (kind.in_groups) {
      if (auto r = tx.remove_from_list_where("group", database::refers_to("workspace_id", workspace_id), kind.list, id); !r) {
        return db_failure("Update group error: ", r.error());
      }
    }
    if (auto r = tx.remove(id); !r) return db_failure(cat("Delete ", kind.noun, " error: "), r.error());
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return success();
}

StatusOr<Opened> open_link(const database::Store& store, const RecordId& caller, std::string_view workspace_key,
                           std::string_view group_key, bool ask) {
  auto workspace = load_workspace(store, workspace_key);
  if (!workspace) return std::unexpected(workspace.error());
  // The group stays empty until its check below has passed; the order of the values follows the
  // fields of Opened.
  Opened opened{std::move(*workspace), utils::record_id("workspace", workspace_key), {},
                utils::record_id("group", group_key), false};
  // Asked separately because passing the group check does not tell which right let the caller in:
  // a group manager gets through without "link_resources". A missing right is recorded here, not
  // refused. Without `ask`, may_extend stays false and only means that nobody asked.
  if (ask) {
    auto may = permissions::has_permission(store, opened.workspace_id, caller, "link_resources");
    if (!may) return std::unexpected(may.error());
    opened.may_extend = *may;
  }
  auto group = permissions::require_group_permission_or_workspace_permission(
      store, opened.workspace_id, caller, opened.group_id, "manage_resources", "link_resources");
  if (!group) return std::unexpected(group.error());
  opened.group = std::move(*group);
  return opened;
}

namespace {

// The "<verb> <noun>" transaction of a link or an unlink: open_link's checks,
// the resource `resolve` finds, then `write(tx, opened, id)`.
template <class Write>
StatusOr<pb::StandardReply> in_link_transaction(std::string_view verb, const LinkKind& kind, const RecordId& caller,
                                                std::string_view workspace_key, std::string_view group_key,
                                                const ResolveId& resolve, Write&& write) {
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  auto done = database::in_transaction(**db, cat(verb, " ", kind.noun), [&](const database::Store& tx) -> StatusOr<void> {
    auto opened = open_link(tx, caller, workspace_key, group_key, false);
    if (!opened) return std::unexpected(opened.error());
    // Resolving after open_link means a caller without rights gets the permission error, not word
    // of whether the resource exists.
    auto id = resolve(tx, *opened);
    if (!id) return std::unexpected(id.error());
    return write(tx, *opened, *id);
  });
  if (!done) return std::unexpected(done.error());
  return success();
}

}  // namespace

StatusOr<pb::StandardReply> link_to_group(const LinkKind& kind, const RecordId& caller, std::string_view workspace_key,
                                          std::string_view group_key, bool again, const ResolveId& resolve) {
  // The group is read under the transaction's write lock, so a link made by
  // another call meanwhile is kept.
  return in_link_transaction("link", kind, caller, workspace_key, group_key, resolve,
                             [&](const database::Store& tx, Opened& opened, const RecordId& id) -> StatusOr<void> {
                               auto& list = opened.group.*kind.group_list;
                               // With `again`, a group holding [m] ends with [m, m]; without it
                               // the list stays [m]. The update below runs either way.
                               if (again || !holds(list, id)) list.push_back(id);
                               if (auto r = tx.update(opened.group); !r) return db_failure(kind.group_write, r.error());
                               return {};
                             });
}

StatusOr<pb::StandardReply> unlink_from_group(const LinkKind& kind, const RecordId& caller,
                                              std::string_view workspace_key, std::string_view group_key,
                                              const ResolveId& resolve) {
  return in_link_transaction("unlink", kind, caller, workspace_key, group_key, resolve,
                             [&](const database::Store& tx, const Opened& opened, const RecordId& id) -> StatusOr<void> {
                               // Works on the stored list by id, so the group loaded by open_link
                               // serves only for the checks and is not written back.
                               if (auto r = tx.remove_from_list(opened.group_id, kind.list, id); !r) {
                                 return db_failure(kind.group_write, r.error());
                               }
                               return {};
                             });
}

namespace {

// The extension's grant on its folder in this workspace, whatever its access.
StatusOr<bool> has_extension_grant(const database::Store& store, const RecordId& workspace_id, std::string_view key,
                                   const std::string& folder) {
  auto grants = store.select<objects::FilesystemSandboxGrant>(
      {database::refers_to("workspace_id", workspace_id) && database::text_is("subject_id", std::string(key)) &&
           database::text_is("path_prefix", folder),
       {}, {}});
  if (!grants) {
    return read_failure("Failed to query extension sandbox grant: ", "Failed to take extension sandbox grant: ",
                        grants.error());
  }
  // The query matches the subject by its id text alone, so the subject type is tested here; a
  // grant to another type of subject with the same id does not count.
  return std::any_of(grants->begin(), grants->end(), [](const objects::FilesystemSandboxGrant& g) {
    return g.subject_type == objects::FilesystemSandboxSubjectType::Extension;
  });
}

}  // namespace

StatusOr<pb::StandardReply> link_or_adopt(const LinkKind& kind, const RecordId& caller, std::string_view workspace_key,
                                          std::string_view group_key, std::string_view id_key, bool extension) {
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  const RecordId id = utils::record_id(kind.noun, id_key);
  // An id_key of "abc" gives "/extensions/abc", used both to look for the grant and to create it.
  const std::string folder = "/extensions/" + std::string(id_key);
  const std::uint64_t now = utils::get_unix_time();
  // The checks and the writes share one transaction: the group and the
  // workspace's lists are changed in place, so that links made by other calls
  // are kept; one grant is made however many links race; and a workspace or
  // group deleted meanwhile gets nothing.
  auto done = database::in_transaction(**db, cat("link ", kind.noun), [&](const database::Store& tx) -> StatusOr<void> {
    auto opened = open_link(tx, caller, workspace_key, group_key, true);
    if (!opened) return std::unexpected(opened.error());
    if (extension) {
      auto found = tx.get<objects::Extension>(id);
      if (!found) return read_failure("Failed to query extension: ", "Failed to take extension result: ", found.error());
      if (!*found) return fail(StatusCode::NotFound, "Extension not found");
    }
    // Both answers are taken before anything is written, and each list is then written only if it
    // lacks the id, so linking again adds no duplicates.
    const bool group_lacks = !holds(opened->group.*kind.group_list, id);
    const bool workspace_lacks = !holds(opened->workspace.*kind.workspace_list, id);
    if (workspace_lacks) {
      // Records carry no workspace of their own: the lists are what owns them,
      // so an id another workspace lists is not taken over.
      auto holders = tx.list_holders("workspace", kind.list, id);
      if (!holders) return db_failure("Failed to query workspace: ", holders.error());
      const bool others = std::any_of(holders->begin(), holders->end(),
                                      [&](const RecordId& w) { return w != opened->workspace_id; });
      if (others) return fail(StatusCode::PermissionDenied, std::string(kind.other_workspace));
      // Applies only when both lists lack the id. If the group already holds it, a group manager
      // without "link_resources" may still have it added to the workspace.
      if (group_lacks && !opened->may_extend) return fail(StatusCode::PermissionDenied, std::string(kind.managers_only));
    }
    bool grant_lacks = false;
    if (extension) {
      // Checked whatever the lists say, so linking an extension that is already listed still
      // supplies a missing grant.
      auto has = has_extension_grant(tx, opened->workspace_id, id_key, folder);
      if (!has) return std::unexpected(has.error());
      grant_lacks = !*has;
    }
    if (group_lacks) {
      if (auto r = tx.add_to_list(opened->group_id, kind.list, id); !r) return db_failure(kind.group_write, r.error());
    }
    if (workspace_lacks) {
      if (auto r = tx.add_to_list(opened->workspace_id, kind.list, id); !r) return db_failure("Update workspace error: ", r.error());
    }
    // Only a missing grant is created. One that exists keeps its access, even if that is narrower
    // than read-write, because has_extension_grant does not look at access.
    if (grant_lacks) {
      objects::FilesystemSandboxGrant grant;
      grant.workspace_id = opened->workspace_id;
      grant.subject_type = objects::FilesystemSandboxSubjectType::Extension;
      grant.subject_id = std::string(id_key);
      grant.path_prefix = folder;
      grant.access = objects::FilesystemSandboxAccess::ReadWrite;
      grant.created_by_user_id = caller;
      grant.timestamp_created = grant.timestamp_updated = now;
      if (auto r = tx.create(grant); !r) return db_failure("Create sandbox grant error: ", r.error());
    }
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return success();
}

}  // namespace olv::dashboard_server::routes::resources
