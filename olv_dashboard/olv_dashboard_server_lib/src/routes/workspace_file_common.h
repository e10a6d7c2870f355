#pragma once

// What the workspace file operations share: deriving parents, names and child
// paths, the lookups of entries by id or path, the uniqueness test, and the
// protocol form of entries and synthetic folders (folders a listing shows only
// because something it lists lies below them; their id is
// "synthetic-folder:" followed by the path).

#include <cstdint>
#include <functional>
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

// Every tree change decides from the store as it stands inside its write
// transaction (a transaction holds the store's one write lock from its
// start): the parent, the paths and what lies below an entry are read there,
// so after any interleaving of calls every entry's path is its parent's path
// and its name, no parent chain loops, and nothing stays below a deleted folder.

// Where a new entry goes.
struct NewEntryPlace {
  std::optional<objects::WorkspaceFile> parent;  // none: the top (or the extension's folder)
  std::string name;
  std::string path;
};
// Places a new entry `name` under the folder with id `parent_id`, read through
// `store`: the parent must be a folder of the workspace, the name valid, the
// path canonical for the extension scope, writable in the context
// (PermissionDenied `denied` otherwise) and free.
StatusOr<NewEntryPlace> place_new_entry(const database::Store& store, const RecordId& workspace,
                                        const std::optional<std::string>& parent_id, std::string_view name,
                                        const std::optional<std::string>& extension_id,
                                        const WorkspaceFileAccessContext& context, std::string_view denied);

// Creates a folder record in one write transaction, which also finds the
// workspace (NotFound "Workspace does not exist") and reads the caller's
// access, at the place `place` decides inside it with that access. Answers
// the new id's key text.
using PlaceEntry = std::function<StatusOr<NewEntryPlace>(const database::Store&, const WorkspaceFileAccessContext&)>;
StatusOr<std::string> create_folder_record(const RecordId& caller, const RecordId& workspace,
                                           const std::optional<std::string>& extension_id, const PlaceEntry& place);

// Writes an entry read inside the transaction `tx` at its new path (`entry`
// holds its new name, parent and path; `old_path` is where it was) with the
// uniqueness test, and moves the entries below a folder along, each new path
// free and valid for its entry's extension scope. `write_words` names the
// failing write.
StatusOr<void> write_relocated(const database::Store& tx, const RecordId& workspace, objects::WorkspaceFile entry,
                               const std::string& old_path, std::string_view write_words);

}  // namespace olv::dashboard_server::routes
