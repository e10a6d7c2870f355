#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/value_codec.h"

namespace olv::dashboard_server::objects {

using database::RecordId;

// A server of a workspace, table "server". The API key is handed to members in
// the resource snapshot, so it is kept whole, but stored sealed.
struct Server {
  static constexpr std::string_view kTypeName = "Server";
  static constexpr std::string_view kTable = "server";

  std::optional<RecordId> id;
  std::string name;
  std::string address;
  std::string api_key;
  std::uint64_t timestamp_created = 0;
  std::uint64_t timestamp_updated = 0;

  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("id", r.id);
    f("name", r.name);
    f("address", r.address);
    f("api_key", database::sealed(r.api_key, "server.api_key"));
    f("timestamp_created", r.timestamp_created);
    f("timestamp_updated", r.timestamp_updated);
  }
  friend bool operator==(const Server&, const Server&) = default;
};

}  // namespace olv::dashboard_server::objects
