#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/value_codec.h"

namespace olv::dashboard_server::objects {

using database::RecordId;

// A user's feedback about a workspace, table "feedback_entry". Unlike the other
// records it names its user, workspace and group by text.
struct FeedbackEntry {
  static constexpr std::string_view kTypeName = "FeedbackEntry";
  static constexpr std::string_view kTable = "feedback_entry";

  std::optional<RecordId> id;
  std::string user_id;       // "user:<key>"
  std::string workspace_id;  // the key as the client sent it
  std::optional<std::string> group_id;
  std::string feedback_content;
  std::uint64_t timestamp = 0;  // as the client sent it

  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("id", r.id);
    f("user_id", r.user_id);
    f("workspace_id", r.workspace_id);
    f("group_id", r.group_id);
    f("feedback_content", r.feedback_content);
    f("timestamp", r.timestamp);
  }
  friend bool operator==(const FeedbackEntry&, const FeedbackEntry&) = default;
};

}  // namespace olv::dashboard_server::objects
