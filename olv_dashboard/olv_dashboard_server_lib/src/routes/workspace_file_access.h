#pragma once

// Path rules of workspace file trees and the decision who may read or write a
// path. Every file operation builds one access context per call and asks it
// for each path it touches; a full administrator (all 14 workspace keys) may
// do everything, anyone else what a sandbox grant of theirs covers.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/store.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/filesystem_sandbox.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/status.h"

namespace olv::dashboard_server::routes {

using database::RecordId;
using utils::StatusOr;

// The bounds of what a tree stores, over which a request answers InvalidArgument
// naming the bound: names and paths are compared byte for byte elsewhere, so
// these count bytes too.
inline constexpr std::size_t kMaxPathBytes = 4096;
inline constexpr std::size_t kMaxPathDepth = 64;

// A stored name holds no C0 control character or DEL and at most 255 bytes
// ("File and folder names cannot ...").
StatusOr<void> check_file_name_bounds(std::string_view name);

// The name without surrounding Unicode white space; InvalidArgument "File and
// folder names cannot be empty, traversal segments, or contain separators",
// or the refusal of check_file_name_bounds.
StatusOr<std::string> validate_file_name(std::string_view name);

// The path unchanged when it is canonical (at most 4096 bytes, absolute, no
// outer white space, no trailing "/", no backslash, no control character, no
// empty, "." or ".." segment, at most 64 segments, not under /extension) and,
// with an extension id, at least one segment below /extensions/<id>;
// otherwise InvalidArgument naming the first rule broken.
StatusOr<std::string> validate_canonical_path(std::string_view path, const std::optional<std::string>& extension_id);

// "/" or a canonical path (no extension rule).
StatusOr<std::string> validate_path_prefix(std::string_view prefix);

// The segments after the leading run of "/", split at every "/".
std::vector<std::string_view> path_segments(std::string_view path);

// The prefix itself or below it ("/" covers everything); byte-exact, so /docs
// never covers /docs2.
bool path_matches_prefix(std::string_view path, std::string_view prefix);

// What one caller may do in one workspace, read once per request.
struct WorkspaceFileAccessContext {
  std::vector<objects::FilesystemSandboxGrant> grants;  // the caller's, in stored order
  bool full_access = false;

  // The grants' prefixes by access, once index_grants() ran: a path is then
  // checked by looking up its ancestors instead of trying every grant, which
  // matters when a listing checks thousands of paths.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  using PrefixSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;
  PrefixSet readable, writable;
  // prefix_length[n]: some grant's prefix is n bytes long. A path's ancestors
  // of other lengths are never looked up, so a check costs the path's length,
  // not its depth times its length.
  std::vector<bool> prefix_length;
  bool indexed = false;
  void index_grants();
};

// The caller's grants: their own (while they are a member of the workspace),
// those of the workspace groups listing them, and with
// an extension id that extension's, when the caller is a member and the
// workspace holds the extension. Read through `store` (a tree change's write
// transaction), or without it from the database as it is now.
StatusOr<WorkspaceFileAccessContext> access_context_for_user(const database::Store& store, const RecordId& user,
                                                             const RecordId& workspace,
                                                             const std::optional<std::string>& extension_id);
StatusOr<WorkspaceFileAccessContext> access_context_for_user(const RecordId& user, const RecordId& workspace,
                                                             const std::optional<std::string>& extension_id);

bool can_access_path(const WorkspaceFileAccessContext& context, std::string_view path, bool write);

}  // namespace olv::dashboard_server::routes
