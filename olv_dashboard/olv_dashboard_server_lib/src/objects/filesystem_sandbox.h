#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/value_codec.h"

namespace olv::dashboard_server::objects {

using database::RecordId;

enum class FilesystemSandboxSubjectType { User, Group, Extension };
enum class FilesystemSandboxAccess { Read, ReadWrite };

// The protocol's texts ("user", "group", "extension"; "read", "read_write"),
// which are never stored.
std::string_view subject_type_text(FilesystemSandboxSubjectType type);
std::string_view access_text(FilesystemSandboxAccess access);

// One access rule of a workspace tree, table "workspace_filesystem_sandbox_grant":
// the subject may read (or read and write) path_prefix and every path below it.
struct FilesystemSandboxGrant {
  static constexpr std::string_view kTypeName = "FilesystemSandboxGrant";
  static constexpr std::string_view kTable = "workspace_filesystem_sandbox_grant";

  std::optional<RecordId> id;
  RecordId workspace_id;
  FilesystemSandboxSubjectType subject_type = FilesystemSandboxSubjectType::User;
  std::string subject_id;
  std::string path_prefix;
  FilesystemSandboxAccess access = FilesystemSandboxAccess::Read;
  RecordId created_by_user_id;
  std::uint64_t timestamp_created = 0;
  std::uint64_t timestamp_updated = 0;

  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("id", r.id);
    f("workspace_id", r.workspace_id);
    f("subject_type", r.subject_type);
    f("subject_id", r.subject_id);
    f("path_prefix", r.path_prefix);
    f("access", r.access);
    f("created_by_user_id", r.created_by_user_id);
    f("timestamp_created", r.timestamp_created);
    f("timestamp_updated", r.timestamp_updated);
  }
  friend bool operator==(const FilesystemSandboxGrant&, const FilesystemSandboxGrant&) = default;
};

}  // namespace olv::dashboard_server::objects

namespace olv::dashboard_server::database {

template <>
struct UnitEnum<objects::FilesystemSandboxSubjectType> {
  static constexpr std::string_view kName = "FilesystemSandboxSubjectType";
  static constexpr std::array<std::string_view, 3> kVariants{"User", "Group", "Extension"};
};
template <>
struct UnitEnum<objects::FilesystemSandboxAccess> {
  static constexpr std::string_view kName = "FilesystemSandboxAccess";
  static constexpr std::array<std::string_view, 2> kVariants{"Read", "ReadWrite"};
};

}  // namespace olv::dashboard_server::database
