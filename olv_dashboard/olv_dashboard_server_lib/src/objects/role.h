#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/value_codec.h"

namespace olv::dashboard_server::objects {

using database::RecordId;

// A named set of workspace permission keys and the users who hold it, table "role".
struct Role {
  static constexpr std::string_view kTypeName = "Role";
  static constexpr std::string_view kTable = "role";

  std::optional<RecordId> id;
  RecordId workspace_id;
  std::uint64_t timestamp_created = 0;
  std::uint64_t timestamp_updated = 0;
  std::string name;
  std::vector<std::string> permissions;
  std::vector<RecordId> members;  // users

  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("id", r.id);
    f("workspace_id", r.workspace_id);
    f("timestamp_created", r.timestamp_created);
    f("timestamp_updated", r.timestamp_updated);
    f("name", r.name);
    f("permissions", r.permissions);
    f("members", r.members);
  }
  friend bool operator==(const Role&, const Role&) = default;
};

}  // namespace olv::dashboard_server::objects
