// The administration of sandbox grants: listing, adding, changing and
// deleting, for holders of manage_workspace only.
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/filesystem_sandbox_grants.h"

#include "olv_dashboard/olv_dashboard_server_lib/src/database/transaction.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/permissions.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_file_access.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_files.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/time.h"

namespace olv::dashboard_server::routes {

using objects::FilesystemSandboxAccess;
using objects::FilesystemSandboxGrant;
using objects::FilesystemSandboxSubjectType;
using utils::fail;
using utils::StatusCode;

// Turns grant requests into reads and writes of FilesystemSandboxGrant records. Listing, adding,
// changing and deleting each take a database handle, then resolve the workspace through
// managed_workspace before any grant is touched, and the resolved id ties each grant to that
// workspace. The three changing operations run that check in the same database work as their
// write, while listing reads the store directly. The parse functions turn wire text into enums and
// to_proto does the reverse for replies. Failures travel back as StatusOr errors, so a handler
// stops at the first one.
StatusOr<FilesystemSandboxSubjectType> parse_subject_type(std::string_view text) {
  if (text == "user") return FilesystemSandboxSubjectType::User;
  if (text == "group") return FilesystemSandboxSubjectType::Group;
  if (text == "extension") return FilesystemSandboxSubjectType::Extension;
  return fail(StatusCode::InvalidArgument, "subject_type must be user, group, or extension");
}

// Matching is exact and case-sensitive, so "Read" or an empty string gives InvalidArgument rather
// than falling back to a default access.
StatusOr<FilesystemSandboxAccess> parse_access(std::string_view text) {
  if (text == "read") return FilesystemSandboxAccess::Read;
  if (text == "read_write") return FilesystemSandboxAccess::ReadWrite;
  return fail(StatusCode::InvalidArgument, "access must be read or read_write");
}

// Looks a grant up by its key alone and then compares its workspace, so a valid grant id from
// another workspace ends as NotFound just as an unknown id does. Callers pass the workspace they
// have already resolved for the caller.
StatusOr<FilesystemSandboxGrant> grant_by_id(const database::Store& store, const RecordId& workspace,
                                             std::string_view grant_id) {
  auto found = store.get<FilesystemSandboxGrant>(utils::record_id(FilesystemSandboxGrant::kTable, grant_id));
  if (!found) {
    return read_failure("Failed to query filesystem sandbox grant: ", "Failed to take filesystem sandbox grant: ",
                        found.error());
  }
  // The result has two layers: the outer one tells whether the read worked, the inner one whether
  // a record was there. Both must be checked before the double dereference below.
  if (!*found) return fail(StatusCode::NotFound, "Filesystem sandbox grant does not exist");
  if ((*found)->workspace_id != workspace) {
    return fail(StatusCode::NotFound, "Filesystem sandbox grant does not exist in workspace");
  }
  return std::move(**found);
}

// Takes the grant by value so that the subject id and path prefix can be moved into the message. A
// caller that is done with its record should move it in, as the listing does.
olv_dashboard::FilesystemSandboxGrantObject to_proto(FilesystemSandboxGrant grant) {
  olv_dashboard::FilesystemSandboxGrantObject out;
  // A grant without an id yields an empty string here, since the optional must not be
  // dereferenced.
  out.id = grant.id ? utils::record_key_string(*grant.id) : std::string();
  out.workspace_id = utils::record_key_string(grant.workspace_id);
  out.subject_type = std::string(objects::subject_type_text(grant.subject_type));
  out.subject_id = std::move(grant.subject_id);
  out.path_prefix = std::move(grant.path_prefix);
  out.access = std::string(objects::access_text(grant.access));
  out.created_by_user_id = utils::record_key_string(grant.created_by_user_id);
  out.timestamp_created = grant.timestamp_created;
  out.timestamp_updated = grant.timestamp_updated;
  return out;
}

namespace {

// The steps every grant operation begins with: the workspace must exist and
// the caller must hold manage_workspace there (read inside the transaction
// of a change).
StatusOr<RecordId> managed_workspace(const database::Store& store, const RecordId& caller,
                                     std::string_view workspace_key) {
  // Gives back the workspace's record id, which callers use for all later lookups instead of the
  // key text from the request.
  return permissions::require_permission_for_workspace_key(store, workspace_key, caller, "manage_workspace");
}

// The subject a new grant names exists as it is written: a group of this
// workspace, or an account (a user grant counts only while its user is a
// member, yet it never names an account that is gone). An extension subject
// is the extension's scope id, not a record.
StatusOr<void> subject_exists(const database::Store& tx, const RecordId& workspace, FilesystemSandboxSubjectType type,
                              const std::string& subject_id) {
  switch (type) {
    case FilesystemSandboxSubjectType::Group: {
      // The workspace goes into the check along with the group id, so the group is looked for
      // within the grant's own workspace.
      auto group = permissions::group_exists(tx, workspace, utils::record_id("group", subject_id));
      if (!group) return std::unexpected(group.error());
      return {};
    }
    case FilesystemSandboxSubjectType::User: {
      // Counting is enough here, because only the presence of the account matters and none of its
      // fields are used.
      auto found = tx.count("user", database::id_in({utils::record_id("user", subject_id)}));
      if (!found) return read_failure("Failed to query user: ", "Failed to take user result: ", found.error());
      if (*found == 0) return fail(StatusCode::NotFound, "User does not exist");
      return {};
    }
    case FilesystemSandboxSubjectType::Extension:
      return {};
  }
  // Reached only if the value is none of the three enumerators, which parse_subject_type never
  // produces.
  return {};
}

}  // namespace

StatusOr<pb::ListFilesystemSandboxGrantsReply> list_filesystem_sandbox_grants(
    const RecordId& caller, const pb::ListFilesystemSandboxGrantsObj& request) {
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  auto workspace = managed_workspace((*db)->store(), caller, request.workspace_id);
  if (!workspace) return std::unexpected(workspace.error());
  // Left empty when the request names no type, which means grants of every type pass. The text is
  // parsed before the grants are read, so a bad type is refused even for a workspace that has no
  // grants.
  std::optional<FilesystemSandboxSubjectType> type;
  if (request.subject_type) {
    auto parsed = parse_subject_type(*request.subject_type);
    if (!parsed) return std::unexpected(parsed.error());
    type = *parsed;
  }
  // The query narrows by workspace only and sorts by path prefix. The optional filters run in the
  // loop below, which keeps that order.
  auto grants = (*db)->store().select<FilesystemSandboxGrant>(
      {database::refers_to("workspace_id", *workspace), {database::ascending("path_prefix")}, {}});
  if (!grants) {
    return read_failure("Failed to query filesystem sandbox grants: ", "Failed to take filesystem sandbox grants: ",
                        grants.error());
  }
  pb::ListFilesystemSandboxGrantsReply reply;
  for (auto& grant : *grants) {
    // Both filters must hold when both are given: with type "group" and subject "a", a user grant
    // for "a" is dropped here and a group grant for "b" on the next line.
    if (type && grant.subject_type != *type) continue;
    if (request.subject_id && grant.subject_id != *request.subject_id) continue;
    reply.grants.push_back(to_proto(std::move(grant)));
  }
  return reply;
}

StatusOr<pb::ObjectAddedReply> add_filesystem_sandbox_grant(const RecordId& caller,
                                                            const pb::AddFilesystemSandboxGrantObj& request) {
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  // Declared outside the transaction body because the body returns no value, yet the reply needs
  // the new key.
  std::string created_id;
  // The workspace, the right and the subject are read in the transaction
  // that creates: a workspace, group or account deleted meanwhile gets no grant.
  auto done = database::in_transaction(**db, "grant", [&](const database::Store& tx) -> StatusOr<void> {
    auto workspace = managed_workspace(tx, caller, request.workspace_id);
    if (!workspace) return std::unexpected(workspace.error());
    auto type = parse_subject_type(request.subject_type);
    if (!type) return std::unexpected(type.error());
    auto prefix = validate_path_prefix(request.path_prefix);
    if (!prefix) return std::unexpected(prefix.error());
    auto access = parse_access(request.access);
    if (!access) return std::unexpected(access.error());
    // Needs the resolved workspace and the parsed type, so it follows both.
    if (auto exists = subject_exists(tx, *workspace, *type, request.subject_id); !exists) return exists;
    FilesystemSandboxGrant grant;
    grant.workspace_id = *workspace;
    grant.subject_type = *type;
    grant.subject_id = request.subject_id;
    // Stores what validate_path_prefix returned, not the request's own text.
    grant.path_prefix = std::move(*prefix);
    grant.access = *access;
    grant.created_by_user_id = caller;
    // One clock reading fills both fields, so a new grant starts with equal created and updated
    // times.
    grant.timestamp_created = grant.timestamp_updated = utils::get_unix_time();
    auto created = tx.create(grant);
    if (!created) return db_failure("Failed to create grant: ", created.error());
    if (created->id) created_id = utils::record_key_string(*created->id);
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return pb::ObjectAddedReply{"ok", "success", created_id};
}

StatusOr<pb::StandardReply> update_filesystem_sandbox_grant(const RecordId& caller,
                                                            const pb::UpdateFilesystemSandboxGrantObj& request) {
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  // These two carry the validated values from the allowed check to the record change below, and
  // stay empty for fields the request leaves out.
  std::optional<std::string> prefix;
  std::optional<FilesystemSandboxAccess> access;
  const auto allowed = [&](const database::Store& tx) -> StatusOr<void> {
    auto workspace = managed_workspace(tx, caller, request.workspace_id);
    if (!workspace) return std::unexpected(workspace.error());
    // The grant is loaded only to prove that it exists in this workspace; the copy is then
    // dropped.
    if (auto grant = grant_by_id(tx, *workspace, request.grant_id); !grant) return std::unexpected(grant.error());
    if (request.path_prefix) {
      auto valid = validate_path_prefix(*request.path_prefix);
      if (!valid) return std::unexpected(valid.error());
      prefix = std::move(*valid);
    }
    if (request.access) {
      auto parsed = parse_access(*request.access);
      if (!parsed) return std::unexpected(parsed.error());
      access = *parsed;
    }
    return {};
  };
  // Read again inside the write, so that two updates of different fields both hold.
  auto done = rewrite_record<FilesystemSandboxGrant>(
      **db, "update grant", utils::record_id(FilesystemSandboxGrant::kTable, request.grant_id),
      "Failed to update grant: ", "Filesystem sandbox grant does not exist", allowed, [&](FilesystemSandboxGrant& g) {
        // Only fields that were sent are overwritten: a request with access "read" and no prefix
        // keeps the stored prefix. Subject, creator and creation time are not changed by an
        // update.
        if (prefix) g.path_prefix = *prefix;
        if (access) g.access = *access;
        // Set even when the request carries neither a prefix nor an access.
        g.timestamp_updated = utils::get_unix_time();
        return StatusOr<bool>(true);
      });
  if (!done) return std::unexpected(done.error());
  return pb::StandardReply{"ok", "success"};
}

StatusOr<pb::StandardReply> delete_filesystem_sandbox_grant(const RecordId& caller,
                                                            const pb::DeleteFilesystemSandboxGrantObj& request) {
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  auto done = database::in_transaction(**db, "delete grant", [&](const database::Store& tx) -> StatusOr<void> {
    auto workspace = managed_workspace(tx, caller, request.workspace_id);
    if (!workspace) return std::unexpected(workspace.error());
    // Loading the grant first is what applies the workspace check; removing straight by the
    // requested id would also reach grants of other workspaces. Deleting the same grant a second
    // time ends here with NotFound.
    auto grant = grant_by_id(tx, *workspace, request.grant_id);
    if (!grant) return std::unexpected(grant.error());
    // The id is optional in the record type, and the removal below dereferences it.
    if (!grant->id) return fail(StatusCode::Internal, "Grant missing id");
    if (auto r = tx.remove(*grant->id); !r) return db_failure("Failed to delete grant: ", r.error());
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return pb::StandardReply{"ok", "success"};
}

}  // namespace olv::dashboard_server::routes
