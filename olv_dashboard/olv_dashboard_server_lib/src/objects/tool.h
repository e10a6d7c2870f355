#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/value_codec.h"

namespace olv::dashboard_server::objects {

using database::RecordId;

// A tool of a workspace, table "tool"; built-in ones have tool_type
// "builtin_<id>" and config_json "{}".
struct Tool {
  static constexpr std::string_view kTypeName = "Tool";
  static constexpr std::string_view kTable = "tool";

  std::optional<RecordId> id;
  std::string name;
  std::string description;
  std::string tool_type;
  std::string config_json;
  std::uint64_t timestamp_created = 0;
  std::uint64_t timestamp_updated = 0;

  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("id", r.id);
    f("name", r.name);
    f("description", r.description);
    f("tool_type", r.tool_type);
    f("config_json", r.config_json);
    f("timestamp_created", r.timestamp_created);
    f("timestamp_updated", r.timestamp_updated);
  }
  friend bool operator==(const Tool&, const Tool&) = default;
};

}  // namespace olv::dashboard_server::objects
