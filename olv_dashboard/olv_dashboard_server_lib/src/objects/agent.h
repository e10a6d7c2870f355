/*
 * Holds an agent's settings and its linked tool records, and gives value_codec.h the single field
 * list from which it writes and reads the stored document.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/value_codec.h"

namespace olv::dashboard_server::objects {

using database::RecordId;

// An agent of a workspace, table "agent".
struct Agent {
  static constexpr std::string_view kTypeName = "Agent";
  static constexpr std::string_view kTable = "agent";

  std::optional<RecordId> id;
  std::string name;
  std::string description;
  std::string instructions;
  std::uint32_t creativity = 0;
  std::uint64_t timestamp_created = 0;
  std::uint64_t timestamp_updated = 0;
  // Stored as an array of "table:key" texts in this order. An empty list is still written as an
  // empty array, because decoding a missing key fails, and one bad entry fails the whole agent.
  std::vector<RecordId> tools;

  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("id", r.id);
    f("name", r.name);
    f("description", r.description);
    f("instructions", r.instructions);
    f("creativity", r.creativity);
    f("timestamp_created", r.timestamp_created);
    f("timestamp_updated", r.timestamp_updated);
    f("tools", r.tools);
  }
  friend bool operator==(const Agent&, const Agent&) = default;
};

}  // namespace olv::dashboard_server::objects
