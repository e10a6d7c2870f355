#pragma once

// What the workspace file operations share: deriving parents, names and child
// paths, the lookups of entries by id or path, the uniqueness test, and the
// protocol form of entries and synthetic folders (folders a listing shows only
// because something it lists lies below them; their id is
// "synthetic-folder:" followed by the path).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/store.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/workspace_file.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_file_access.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/status.h"
#include "olv_dashboard/proto/messages.h"

namespace olv::dashboard_server::routes {

inline constexpr std::string_view kSyntheticFolderPrefix = "synthetic-folder:";

// The text before the last "/"; none for a top-level path (its parent is the
// root, which is no record) or a text without "/".
std::optional<std::string> parent_path(std::string_view path);
// The validated last segment; InvalidArgument "Filesystem path must include a
// name" when it is empty.
StatusOr<std::string> name_from_path(std::string_view path);
// The ancestors, outermost first, neither the root nor the path itself.
std::vector<std::string> parent_paths_for(std::string_view path);
// Ids by path, looked up by any text without copying it.
using PathIds = std::unordered_map<std::string, std::string, WorkspaceFileAccessContext::TextHash, std::equal_to<>>;
// The id of the parent path from the map, else its synthetic id; none at the top.
std::optional<std::string> path_parent_id(std::string_view path, const PathIds& ids_by_path);
std::string child_path_for_scope(const std::optional<objects::WorkspaceFile>& parent, std::string_view name,
                                 const std::optional<std::string>& extension_id);

// The lookups read through `store`, so that they can run inside a transaction.
StatusOr<objects::WorkspaceFile> file_by_id(const database::Store& store, const RecordId& workspace,
                                            std::string_view file_id);
StatusOr<objects::WorkspaceFile> file_by_path(const database::Store& store, const RecordId& workspace,
                                              std::string_view path);
// None without a parent id; FailedPrecondition "Parent must be a folder".
StatusOr<std::optional<objects::WorkspaceFile>> parent_folder(const database::Store& store, const RecordId& workspace,
                                                              const std::optional<std::string>& parent_id);
// AlreadyExists "A file or folder already exists at that path".
StatusOr<void> ensure_unique_path(const database::Store& store, const RecordId& workspace, std::string_view path);
// A non-empty path wins over a non-empty id; InvalidArgument "file_id or path is required".
StatusOr<objects::WorkspaceFile> file_by_id_or_path(const database::Store& store, const RecordId& workspace,
                                                    const std::optional<std::string>& file_id,
                                                    const std::optional<std::string>& path);
// Every entry of the workspace in ascending byte order of path.
StatusOr<std::vector<objects::WorkspaceFile>> workspace_files_for_workspace(const database::Store& store,
                                                                            const RecordId& workspace);

olv_dashboard::WorkspaceFileObject to_proto(objects::WorkspaceFile file, std::vector<std::string> linked_group_ids,
                                            const WorkspaceFileAccessContext& context);
StatusOr<olv_dashboard::WorkspaceFileObject> synthetic_folder_to_proto(const RecordId& workspace,
                                                                       std::string_view path);

// What the filters of a listing need of an entry; reading only these keeps
// a listing of a large tree from decoding entries the caller never sees.
struct FileOutline {
  std::string key;                        // the entry's key text
  std::string path;
  std::string kind;
  std::optional<std::string> parent_key;  // key text of parent_id
};

// A stretch of path order, [from, to) in byte order, or the one path `from`.
struct PathSpan {
  std::string from;
  std::optional<std::string> to;
};
// Where the paths a caller without full access may read lie, ascending and
// apart: each readable grant prefix (narrowed to `prefix`, when one is given)
// with what lies below it, and with `with_ancestors` the single paths of the
// folders above each, which a listing takes its synthetic entries' ids from.
// The spans may hold more than the grants cover (the filters decide), never
// less. None when every path is readable and no prefix narrows it.
std::optional<std::vector<PathSpan>> readable_spans(const WorkspaceFileAccessContext& context,
                                                    const std::optional<std::string>& prefix, bool with_ancestors);

// What a listing or count reads first: the workspace must exist; then the
// caller's access, the validated prefix (none when absent or empty) and the
// outline of every entry they may read, ascending by path. A caller who may
// read everything gets the whole entries at once (a listing; no outlines) or
// the count from the database (a count) instead.
enum class TreeUse { listing, counting };
struct FileTreeRead {
  RecordId workspace;
  WorkspaceFileAccessContext context;
  std::optional<std::string> prefix;
  std::vector<FileOutline> outlines;
  // Every entry in the reply's form (parent_id: the stored parent's key),
  // when listing with full access.
  std::vector<olv_dashboard::WorkspaceFileObject> objects;
  std::optional<std::uint64_t> file_count;    // counting with full access
};
StatusOr<FileTreeRead> read_file_tree(const RecordId& caller, const olv_dashboard::ListWorkspaceFilesObj& request,
                                      TreeUse use);
// The parent, prefix and readability filters of a listing, for an entry of
// `path` whose parent_id has the key `parent_key` (none: no parent).
bool listed(std::string_view path, const std::string* parent_key, const FileTreeRead& tree,
            const std::optional<std::string>& parent_id);
inline bool listed(const FileOutline& file, const FileTreeRead& tree, const std::optional<std::string>& parent_id) {
  return listed(file.path, file.parent_key ? &*file.parent_key : nullptr, tree, parent_id);
}
// The whole entries of the outlines, in their order.
StatusOr<std::vector<objects::WorkspaceFile>> files_of(const database::Store& store, const FileTreeRead& tree,
                                                       const std::vector<const FileOutline*>& outlines);
// The ListWorkspaceFiles request that ListDir and CountFiles stand for.
StatusOr<olv_dashboard::ListWorkspaceFilesObj> dir_request(const olv_dashboard::ListDirObj& request);

// Creates the folder record unless an entry has its path, both in one write
// transaction, so that concurrent creations of one path leave one entry.
// Answers the new id's key text.
StatusOr<std::string> create_folder_record(const RecordId& caller, const RecordId& workspace,
                                           const std::optional<objects::WorkspaceFile>& parent, std::string path,
                                           std::string name, const std::optional<std::string>& extension_id);

// The new place of an entry that rename or move computed and checked.
struct Relocation {
  std::string path;
  std::optional<std::string> name;                     // rename
  std::optional<std::optional<RecordId>> parent_id;    // move
};

// Writes the entry at its new place in one write transaction with the
// uniqueness test: the entry is read again inside it, and the entries below a
// folder follow it, each new path free and valid for its entry's extension
// scope. `phrase` names the transaction, `write_words` the failing write.
StatusOr<void> relocate_entry(const RecordId& workspace, std::string_view file_id, const Relocation& to,
                              std::string_view phrase, std::string_view write_words);

}  // namespace olv::dashboard_server::routes
