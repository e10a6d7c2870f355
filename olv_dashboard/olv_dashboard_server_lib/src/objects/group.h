#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/value_codec.h"

namespace olv::dashboard_server::objects {

using database::RecordId;

// Group-level permission keys granted to one member ("manage_resources",
// "invite_users"); an element of Group::member_permissions.
struct GroupMemberPermissions {
  static constexpr std::string_view kTypeName = "GroupMemberPermissions";
  static constexpr std::string_view kind_of() { return "object { user_id: record, permissions: array<string> }"; }

  RecordId user_id;
  std::vector<std::string> permissions;

  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("user_id", r.user_id);
    f("permissions", r.permissions);
  }
  friend bool operator==(const GroupMemberPermissions&, const GroupMemberPermissions&) = default;
};

// A named subset of a workspace's members with linked resources, table "group".
struct Group {
  static constexpr std::string_view kTypeName = "Group";
  static constexpr std::string_view kTable = "group";

  std::optional<RecordId> id;
  RecordId workspace_id;
  std::uint64_t timestamp_created = 0;
  std::uint64_t timestamp_updated = 0;
  std::string name;
  std::vector<RecordId> models;
  std::vector<RecordId> agents;
  std::vector<RecordId> tools;
  std::vector<RecordId> extensions;
  std::vector<RecordId> members;  // users
  std::vector<GroupMemberPermissions> member_permissions;
  bool allow_local_message_retention_on_removal = false;

  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("id", r.id);
    f("workspace_id", r.workspace_id);
    f("timestamp_created", r.timestamp_created);
    f("timestamp_updated", r.timestamp_updated);
    f("name", r.name);
    f("models", r.models);
    f("agents", r.agents);
    f("tools", r.tools);
    f("extensions", r.extensions);
    f("members", r.members);
    f("member_permissions", r.member_permissions);
    f("allow_local_message_retention_on_removal", r.allow_local_message_retention_on_removal);
  }
  friend bool operator==(const Group&, const Group&) = default;
};

}  // namespace olv::dashboard_server::objects
