/*
 * Decides which workspace paths are acceptable and which of them a caller may read or write. Names
 * are trimmed, whereas paths are returned unchanged or refused. access_context_for_user collects
 * the caller's administrator status and the grants that apply to them, and index_grants sorts the
 * grants' prefixes into sets for can_access_path to look up. Once a context is indexed,
 * can_access_path reads the sets and no longer the grants, so code that alters the grants must run
 * index_grants again.
 */
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_file_access.h"

#include <algorithm>

#include "olv_dashboard/olv_dashboard_server_lib/src/objects/group.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/permissions.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/text.h"

namespace olv::dashboard_server::routes {

using objects::FilesystemSandboxAccess;
using objects::FilesystemSandboxSubjectType;
using utils::fail;
using utils::StatusCode;

namespace {

std::unexpected<utils::Status> invalid(std::string message) {
  return fail(StatusCode::InvalidArgument, std::move(message));
}

}  // namespace

StatusOr<void> check_file_name_bounds(std::string_view name) {
  return check_name_bounds(name, "File and folder names");
}

StatusOr<std::string> validate_file_name(std::string_view name) {
  const std::string_view t = utils::trim_white_space(name);
  // The rules apply to the trimmed name: " a.txt " becomes "a.txt", while "a/b" is refused because
  // it would add a level to the path. Only the exact names "." and ".." are special, so ".env"
  // passes.
  if (t.empty() || t == "." || t == ".." || t.find('/') != std::string_view::npos ||
      t.find('\\') != std::string_view::npos) {
    return invalid("File and folder names cannot be empty, traversal segments, or contain separators");
  }
  if (auto bounded = check_file_name_bounds(t); !bounded) return std::unexpected(bounded.error());
  return std::string(t);
}

std::vector<std::string_view> path_segments(std::string_view path) {
  const auto start = path.find_first_not_of('/');
  // The pieces are views into the caller's path, which must outlive them. Empty pieces after the
  // leading slashes are kept: "/a//b" gives "a", "", "b", and "/" gives no piece at all.
  std::vector<std::string_view> out;
  if (start == std::string_view::npos) return out;
  std::string_view rest = path.substr(start);
  while (true) {
    const auto slash = rest.find('/');
    // On the last piece slash is npos, and substr then takes everything that is left.
    out.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
  }
  return out;
}

StatusOr<std::string> validate_canonical_path(std::string_view path, const std::optional<std::string>& extension_id) {
  // Measured first: every later rule reads the whole path.
  if (path.size() > kMaxPathBytes) return invalid("Filesystem paths cannot be longer than 4096 bytes");
  // Trimming can only shorten the text, so a different size means there was white space at an end.
  if (utils::trim_white_space(path).size() != path.size()) {
    return invalid("Filesystem paths cannot contain leading or trailing whitespace");
  }
  if (path.empty() || path.front() != '/') return invalid("Filesystem paths must be absolute");
  std::vector<std::string_view> segments;
  // The root has no segments and skips these rules; with an extension id it is still refused
  // below, where more than two segments are needed.
  if (path != "/") {
    if (path.back() == '/') return invalid("Filesystem paths must not have a trailing slash");
    if (path.find('\\') != std::string_view::npos) {
      return invalid("Filesystem paths cannot contain backslash separators");
    }
    if (holds_control(path)) return invalid("Filesystem paths cannot contain control characters");
    segments = path_segments(path);
    for (auto s : segments) {
      // path_segments keeps the empty piece between two names, which is what lets "/a//b" be
      // refused here.
      if (s.empty() || s == "." || s == "..") {
        return invalid("Filesystem paths cannot contain empty, '.', or '..' segments");
      }
    }
    if (segments.size() > kMaxPathDepth) return invalid("Filesystem paths cannot be deeper than 64 levels");
  }
  // Only the first segment counts: "/extension/x" is refused, "/extensions/x" and
  // "/docs/extension" are not.
  if (!segments.empty() && segments.front() == "extension") {
    return invalid("The /extension root is reserved and cannot be persisted");
  }
  if (extension_id) {
    // An id of white space only would put a blank folder name into every path
    // of the extension, which no later listing could show.
    const bool blank = utils::trim_white_space(*extension_id).empty();
    // The size test has to stand before the two index reads. "/extensions/abc" has 2 segments and
    // is refused as the extension's own root; "/extensions/abc/f.txt" has 3 and passes for the id
    // "abc".
    if (blank || segments.size() <= 2 || segments[0] != "extensions" || segments[1] != *extension_id) {
      return invalid("Extension files must be stored under /extensions/" + *extension_id + "/...");
    }
  }
  return std::string(path);
}

StatusOr<std::string> validate_path_prefix(std::string_view prefix) {
  if (prefix == "/") return std::string("/");
  return validate_canonical_path(prefix, std::nullopt);
}

bool path_matches_prefix(std::string_view path, std::string_view prefix) {
  if (prefix == "/" || path == prefix) return true;
  // The size test keeps the index in range. For the prefix "/docs", byte 5 of "/docs/a" is '/', so
  // it matches; byte 5 of "/docs2/a" is '2', so it does not.
  return path.size() > prefix.size() && path.starts_with(prefix) && path[prefix.size()] == '/';
}

StatusOr<WorkspaceFileAccessContext> access_context_for_user(const RecordId& user, const RecordId& workspace,
                                                             const std::optional<std::string>& extension_id) {
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  return access_context_for_user((*db)->store(), user, workspace, extension_id);
}

StatusOr<WorkspaceFileAccessContext> access_context_for_user(const database::Store& store, const RecordId& user,
                                                             const RecordId& workspace,
                                                             const std::optional<std::string>& extension_id) {
  // The groups are read before the grants because their keys become part of the grant filter. The
  // filter compares subject ids alone, so the loop at the end tests each grant again by its
  // subject type; a user key equal to some group key would otherwise pick up foreign grants.
  WorkspaceFileAccessContext context;
  auto full = permissions::has_all_permissions(store, workspace, user);
  if (!full) return std::unexpected(full.error());
  context.full_access = *full;

  auto groups = store.select<objects::Group>(
      {database::refers_to("workspace_id", workspace) && database::has_member("members", user), {}, {}});
  if (!groups) return read_failure("Failed to query user groups: ", "Failed to take user groups: ", groups.error());
  std::vector<std::string> group_keys;
  for (const auto& group : *groups) {
    if (group.id) group_keys.push_back(utils::record_key_string(*group.id));
  }

  // Filled only when an extension id is given. It then serves both the extension test and the
  // membership test, which saves the count query in is_member.
  std::optional<objects::Workspace> workspace_record;
  if (extension_id) {
    auto found = permissions::workspace_exists(store, workspace);
    if (!found) return std::unexpected(found.error());
    workspace_record = std::move(*found);
  }

  // Only the grants whose subject the caller could be: a change of the tree
  // reads them inside its write transaction, whose time counts.
  const std::string user_key = utils::record_key_string(user);
  // For user u1 in groups g1 and g2 with extension e1, this accepts the subject ids u1, g1, g2 and
  // e1.
  database::Filter subjects = database::text_is("subject_id", user_key);
  for (const auto& key : group_keys) subjects = subjects || database::text_is("subject_id", key);
  if (extension_id) subjects = subjects || database::text_is("subject_id", *extension_id);
  auto grants = store.select<objects::FilesystemSandboxGrant>(
      {database::refers_to("workspace_id", workspace) && subjects, {}, {}});
  if (!grants) {
    return read_failure("Failed to query filesystem sandbox grants: ", "Failed to take filesystem sandbox grants: ",
                        grants.error());
  }

  bool extension_applies = false;
  // Without an extension id there is no workspace record and the flag stays false, so
  // *extension_id is read neither here nor in the Extension case below, where the flag is tested
  // first.
  if (workspace_record) {
    extension_applies = holds(workspace_record->members, user) &&
                        std::any_of(workspace_record->extensions.begin(), workspace_record->extensions.end(),
                                    [&](const RecordId& e) { return utils::record_key_string(e) == *extension_id; });
  }
  // A user's own grants and those of the user's groups count only while the
  // user is a member of the workspace (a group keeps someone who left only in
  // a store written before groups took members alone). Read only when such a
  // grant is at stake.
  std::optional<bool> member;
  // Answers from the cached value, then from the workspace record if it was loaded, and only then
  // from the database. Since the answer is kept, many matching grants cost at most one successful
  // count.
  auto is_member = [&]() -> StatusOr<bool> {
    if (member) return *member;
    if (workspace_record) return *(member = holds(workspace_record->members, user));
    auto found = store.count("workspace", database::Filter::eq("id", workspace.to_string()) &&
                                              database::has_member("members", user));
    if (!found) return read_failure("Failed to query workspace: ", "Failed to take workspace result: ", found.error());
    return *(member = *found > 0);
  };

  for (auto& grant : *grants) {
    bool keep = false;
    switch (grant.subject_type) {
      case FilesystemSandboxSubjectType::User:
        if (grant.subject_id == user_key) {
          auto m = is_member();
          if (!m) return std::unexpected(m.error());
          keep = *m;
        }
        break;
      case FilesystemSandboxSubjectType::Group:
        if (std::find(group_keys.begin(), group_keys.end(), grant.subject_id) != group_keys.end()) {
          auto m = is_member();
          if (!m) return std::unexpected(m.error());
          keep = *m;
        }
        break;
      case FilesystemSandboxSubjectType::Extension:
        keep = extension_applies && grant.subject_id == *extension_id;
        break;
    }
    // The grant is moved out, so *grants must not be read after this loop.
    if (keep) context.grants.push_back(std::move(grant));
  }
  context.index_grants();
  return context;
}

void WorkspaceFileAccessContext::index_grants() {
  // Clearing first lets this run again after the grants have changed, without leaving old prefixes
  // behind.
  readable.clear();
  writable.clear();
  prefix_length.clear();
  for (const auto& grant : grants) {
    readable.insert(grant.path_prefix);
    if (grant.access == FilesystemSandboxAccess::ReadWrite) writable.insert(grant.path_prefix);
    // The size is the longest prefix plus one, and new places start as false. The prefixes "/a"
    // and "/docs" give 6 places, with 2 and 5 set.
    if (prefix_length.size() <= grant.path_prefix.size()) prefix_length.resize(grant.path_prefix.size() + 1);
    prefix_length[grant.path_prefix.size()] = true;
  }
  indexed = true;
}

bool can_access_path(const WorkspaceFileAccessContext& context, std::string_view path, bool write) {
  if (context.full_access) return true;
  if (context.indexed) {
    // A prefix covers the path when it is "/", the path itself, or the path
    // up to one of its "/" (see path_matches_prefix).
    const auto& prefixes = write ? context.writable : context.readable;
    // A caller with read grants alone has an empty writable set, so a write check ends here.
    if (prefixes.empty()) return false;
    if (prefixes.contains(std::string_view("/")) || prefixes.contains(path)) return true;
    const std::size_t longest = context.prefix_length.size();
    // For the grant "/docs" and the path "/docs/a/b.txt", longest is 6 and the slashes lie at 0, 5
    // and 7. Length 0 is not marked, length 5 is, and "/docs" is found in the set. A slash at 6 or
    // later would end the loop, since no prefix is that long. The grant "/" needs its own lookup
    // above, as the slash at 0 yields an empty ancestor, not "/".
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos && slash < longest;
         slash = path.find('/', slash + 1)) {
      if (context.prefix_length[slash] && prefixes.contains(path.substr(0, slash))) return true;
    }
    return false;
  }
  // Contexts whose grants were filled in without index_grants come here; trying the grants one by
  // one gives the same answer, only more slowly.
  for (const auto& grant : context.grants) {
    if (write && grant.access != FilesystemSandboxAccess::ReadWrite) continue;
    if (path_matches_prefix(path, grant.path_prefix)) return true;
  }
  return false;
}

}  // namespace olv::dashboard_server::routes
