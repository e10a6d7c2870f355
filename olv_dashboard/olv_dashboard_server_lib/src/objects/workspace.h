#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/value_codec.h"

namespace olv::dashboard_server::objects {

using database::RecordId;

// The unit of sharing, table "workspace". Its groups and roles point at it
// through their own workspace_id.
struct Workspace {
  static constexpr std::string_view kTypeName = "Workspace";
  static constexpr std::string_view kTable = "workspace";

  std::optional<RecordId> id;
  std::uint64_t timestamp_created = 0;
  std::uint64_t timestamp_updated = 0;
  std::string name;
  std::vector<RecordId> models;
  std::vector<RecordId> agents;
  std::vector<RecordId> tools;
  std::vector<RecordId> extensions;
  std::vector<RecordId> servers;
  std::vector<RecordId> members;  // users
  std::optional<RecordId> active_artifact_endpoint_id;

  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("id", r.id);
    f("timestamp_created", r.timestamp_created);
    f("timestamp_updated", r.timestamp_updated);
    f("name", r.name);
    f("models", r.models);
    f("agents", r.agents);
    f("tools", r.tools);
    f("extensions", r.extensions);
    f("servers", r.servers);
    f("members", r.members);
    f("active_artifact_endpoint_id", r.active_artifact_endpoint_id);
  }
  friend bool operator==(const Workspace&, const Workspace&) = default;
};

}  // namespace olv::dashboard_server::objects
