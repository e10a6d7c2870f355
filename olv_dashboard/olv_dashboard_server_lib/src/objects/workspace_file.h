#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/value_codec.h"

namespace olv::dashboard_server::objects {

using database::RecordId;

// One file or folder of a workspace tree, table "workspace_file".
struct WorkspaceFile {
  static constexpr std::string_view kTypeName = "WorkspaceFile";
  static constexpr std::string_view kTable = "workspace_file";

  std::optional<RecordId> id;
  RecordId workspace_id;
  std::optional<RecordId> parent_id;  // none at the top of the tree
  std::string path;                   // canonical, absolute
  std::string name;                   // last segment of path
  std::string kind;                   // "folder" or "file"
  RecordId owner_user_id;
  std::optional<std::string> extension_id;
  std::uint16_t permissions = 0;  // legacy bitmask, always 0
  std::optional<RecordId> artifact_id;
  std::optional<std::string> content_type;
  std::uint64_t file_size = 0;
  std::uint64_t timestamp_created = 0;
  std::uint64_t timestamp_updated = 0;

  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("id", r.id);
    f("workspace_id", r.workspace_id);
    f("parent_id", r.parent_id);
    f("path", r.path);
    f("name", r.name);
    f("kind", r.kind);
    f("owner_user_id", r.owner_user_id);
    f("extension_id", r.extension_id);
    f("permissions", r.permissions);
    f("artifact_id", r.artifact_id);
    f("content_type", r.content_type);
    f("file_size", r.file_size);
    f("timestamp_created", r.timestamp_created);
    f("timestamp_updated", r.timestamp_updated);
  }
  friend bool operator==(const WorkspaceFile&, const WorkspaceFile&) = default;
};

// A folder shared with a group, table "workspace_folder_group_link"; never
// changed after it is created.
struct WorkspaceFolderGroupLink {
  static constexpr std::string_view kTypeName = "WorkspaceFolderGroupLink";
  static constexpr std::string_view kTable = "workspace_folder_group_link";

  std::optional<RecordId> id;
  RecordId workspace_id;
  RecordId group_id;
  RecordId folder_id;
  std::uint64_t timestamp_created = 0;
  std::uint64_t timestamp_updated = 0;

  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("id", r.id);
    f("workspace_id", r.workspace_id);
    f("group_id", r.group_id);
    f("folder_id", r.folder_id);
    f("timestamp_created", r.timestamp_created);
    f("timestamp_updated", r.timestamp_updated);
  }
  friend bool operator==(const WorkspaceFolderGroupLink&, const WorkspaceFolderGroupLink&) = default;
};

}  // namespace olv::dashboard_server::objects
