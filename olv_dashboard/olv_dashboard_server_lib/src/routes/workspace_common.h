#pragma once

// Steps that several workspace operations share: reading a record with the
// "Failed to query"/"Failed to take" pair of messages, loading a workspace by
// the key a request sends, and re-reading a record inside a write transaction
// so that a whole-record rewrite never drops a concurrent change.

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/store.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/database/transaction.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/role.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/workspace.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/status.h"

namespace olv::dashboard_server::routes {

using database::RecordId;
using utils::StatusOr;

// Internal "<query words><error>", or "<take words><error>" when a stored
// record did not decode.
std::unexpected<utils::Status> read_failure(std::string_view query_words, std::string_view take_words,
                                            const database::DbError& error);
// Internal "<words><error>".
std::unexpected<utils::Status> db_failure(std::string_view words, const database::DbError& error);

// The workspace whose key the request sends: "Failed to query workspace: ...",
// "Failed to take workspace result: ...", NotFound "Workspace id <key> not found".
StatusOr<objects::Workspace> load_workspace(const database::Store& store, std::string_view workspace_key);

// The record as it is now, inside the caller's transaction; a read failure is
// Internal "<write words><error>" (the operation's own write message).
template <database::stored_record T>
StatusOr<std::optional<T>> reread(const database::Store& tx, const RecordId& id, std::string_view write_words) {
  auto found = tx.get<T>(id);
  if (!found) return db_failure(write_words, found.error());
  return std::move(*found);
}

// A stored name holds no C0 control character or DEL and at most 255 bytes:
// InvalidArgument "<subject> cannot be longer than 255 bytes" or "<subject>
// cannot contain control characters" otherwise.
inline constexpr std::size_t kMaxNameBytes = 255;
bool holds_control(std::string_view text);
StatusOr<void> check_name_bounds(std::string_view name, std::string_view subject);

// The requested name without surrounding Unicode white space; InvalidArgument
// "Workspace name cannot be empty" when nothing is left, or the refusal of
// check_name_bounds.
StatusOr<std::string> workspace_name(std::string_view requested);
// AlreadyExists "Workspace name '<name>' already exists" when another workspace
// (not `except`) listing the user has this name, ignoring case by the full
// Unicode lower-casing.
StatusOr<void> ensure_workspace_name_free(const database::Store& store, const RecordId& user, const std::string& name,
                                          const std::optional<RecordId>& except);

// Rewrites one record whole in a transaction of its own: `guard` checks
// inside it what the change depends on (the workspace, the caller's right),
// the record is read again, `change` edits it (answering false when nothing
// needs writing) and the result is written. A record gone meanwhile is
// NotFound `missing`; read and write failures are Internal "<write
// words><error>".
template <database::stored_record T, class Guard, class Change>
StatusOr<void> rewrite_record(const database::Database& db, std::string_view phrase, const RecordId& id,
                              std::string_view write_words, std::string_view missing, Guard&& guard,
                              Change&& change) {
  return database::in_transaction(db, phrase, [&](const database::Store& tx) -> StatusOr<void> {
    if (StatusOr<void> allowed = guard(tx); !allowed) return allowed;
    auto current = reread<T>(tx, id, write_words);
    if (!current) return std::unexpected(current.error());
    if (!*current) return utils::fail(utils::StatusCode::NotFound, std::string(missing));
    StatusOr<bool> changed = change(**current);
    if (!changed) return std::unexpected(changed.error());
    if (!*changed) return {};
    if (auto r = tx.update(**current); !r) return db_failure(write_words, r.error());
    return {};
  });
}

// Takes the user out of the workspace inside the caller's transaction: every
// copy of the user leaves the workspace's members and the members of its roles
// and groups, and the user's group permission entries there go too. The
// records are read inside the transaction and the full-administrator rule is
// applied to the roles as they would be; nothing is written when it fails.
StatusOr<void> take_user_out_of_workspace(const database::Store& tx, const RecordId& workspace_id,
                                          std::string_view workspace_key, const RecordId& user);
// The same in a transaction of its own named by `phrase`, after `guard` has
// checked inside it what the removal depends on; it also ends the user's open
// uploads in the workspace: a user who left finishes none.
using StoreCheck = std::function<StatusOr<void>(const database::Store&)>;
StatusOr<void> remove_member(const database::Database& db, std::string_view phrase, const RecordId& workspace_id,
                             std::string_view workspace_key, const RecordId& user, const StoreCheck& guard);

// The first of the roles whose key, in the query language's literal form,
// is role_id; roles of other workspaces are never among them.
objects::Role* find_role(std::vector<objects::Role>& roles, std::string_view role_id);

// Removes every copy of id; answers whether there was one.
inline bool erase_every(std::vector<RecordId>& list, const RecordId& id) { return std::erase(list, id) > 0; }
inline bool holds(const std::vector<RecordId>& list, const RecordId& id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

}  // namespace olv::dashboard_server::routes
