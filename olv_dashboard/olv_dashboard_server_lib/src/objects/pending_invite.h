#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/value_codec.h"

namespace olv::dashboard_server::objects {

using database::RecordId;

// An unanswered invitation into a workspace, table "pending_invite".
struct PendingInvite {
  static constexpr std::string_view kTypeName = "PendingInvite";
  static constexpr std::string_view kTable = "pending_invite";

  std::optional<RecordId> id;
  std::optional<RecordId> group_id;
  // The placeholder "none:none" until the invitation routes fill it in.
  RecordId workspace_id{"none", "none"};
  std::uint64_t timestamp_created = 0;
  std::uint64_t timestamp_updated = 0;
  std::uint64_t send_email_timeout = 0;  // earliest next mail; 0 before the first
  std::optional<std::string> email;      // trimmed and lower-cased
  std::optional<RecordId> user;

  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("id", r.id);
    f("group_id", r.group_id);
    f("workspace_id", r.workspace_id);
    f("timestamp_created", r.timestamp_created);
    f("timestamp_updated", r.timestamp_updated);
    f("send_email_timeout", r.send_email_timeout);
    f("email", r.email);
    f("user", r.user);
  }
  friend bool operator==(const PendingInvite&, const PendingInvite&) = default;
};

}  // namespace olv::dashboard_server::objects
