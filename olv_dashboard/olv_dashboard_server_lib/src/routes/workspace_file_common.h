#pragma once

// What the workspace file operations share: deriving parents, names and child
// paths, the lookups of entries by id or path, the uniqueness test, and the
// protocol form of entries and synthetic folders (folders a listing shows only
// because something it lists lies below them; their id is
// "synthetic-folder:" followed by the path).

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
// The id of the parent path from the map, else its synthetic id; none at the top.
std::optional<std::string> path_parent_id(std::string_view path,
                                          const std::unordered_map<std::string, std::string>& ids_by_path);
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

}  // namespace olv::dashboard_server::routes

namespace olv::dashboard_server::routes {

// What a listing or count reads first: the workspace must exist; then the
// caller's access, every entry of the workspace and the validated prefix
// (none when absent or empty).
struct FileTreeRead {
  RecordId workspace;
  WorkspaceFileAccessContext context;
  std::vector<objects::WorkspaceFile> files;
  std::optional<std::string> prefix;
};
StatusOr<FileTreeRead> read_file_tree(const RecordId& caller, const olv_dashboard::ListWorkspaceFilesObj& request);
// The parent, prefix and readability filters of a listing.
bool listed(const objects::WorkspaceFile& file, const FileTreeRead& tree, const std::optional<std::string>& parent_id);
// The ListWorkspaceFiles request that ListDir and CountFiles stand for.
StatusOr<olv_dashboard::ListWorkspaceFilesObj> dir_request(const olv_dashboard::ListDirObj& request);

}  // namespace olv::dashboard_server::routes

namespace olv::dashboard_server::routes {

// Creates the folder record unless an entry has its path, both in one write
// transaction, so that concurrent creations of one path leave one entry.
// Answers the new id's key text.
StatusOr<std::string> create_folder_record(const RecordId& caller, const RecordId& workspace,
                                           const std::optional<objects::WorkspaceFile>& parent, std::string path,
                                           std::string name, const std::optional<std::string>& extension_id);

}  // namespace olv::dashboard_server::routes

namespace olv::dashboard_server::routes {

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
