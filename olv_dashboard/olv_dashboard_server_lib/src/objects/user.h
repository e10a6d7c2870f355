#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/value_codec.h"

namespace olv::dashboard_server::objects {

using database::RecordId;

// One account, table "user".
struct User {
  static constexpr std::string_view kTypeName = "User";
  static constexpr std::string_view kTable = "user";

  std::optional<RecordId> id;
  std::uint64_t timestamp_created = 0;
  std::uint64_t timestamp_updated = 0;
  std::string username;
  std::string full_name;
  std::string hashed_password;  // Argon2id PHC string
  std::string email;            // as the client sent it
  bool is_activated = false;
  std::uint64_t last_feedback_entry_timestamp = 0;

  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("id", r.id);
    f("timestamp_created", r.timestamp_created);
    f("timestamp_updated", r.timestamp_updated);
    f("username", r.username);
    f("full_name", r.full_name);
    f("hashed_password", r.hashed_password);
    f("email", r.email);
    f("is_activated", r.is_activated);
    f("last_feedback_entry_timestamp", r.last_feedback_entry_timestamp);
  }
  friend bool operator==(const User&, const User&) = default;
};

}  // namespace olv::dashboard_server::objects
