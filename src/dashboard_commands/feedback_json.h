#pragma once

// The feedback entries as the interface lists them and as the export file
// keeps them.

#include "olv_dashboard/proto/messages.h"
#include "platform/json/write.h"
#include "src/dashboard_commands/command_frame.h"

namespace olv::dashboard_commands {

inline constexpr Frame kFeedbackFrame{.error_key = "grpc_error", .failure = Failure::error_object};

// id, userId, username, feedbackContent, timestamp; the group is left out.
inline json::Ordered feedback_entry_high_level(const olv_dashboard::FeedbackEntry& e) {
  return json::ObjectWriter()
      .field("id", e.id)
      .field("userId", e.user_id)
      .field("username", e.username)
      .field("feedbackContent", e.feedback_content)
      .field("timestamp", e.timestamp)
      .done();
}

// Every field of the entry, a missing group as null.
inline json::Ordered feedback_entry_proto(const olv_dashboard::FeedbackEntry& e) {
  return json::ObjectWriter()
      .field("id", e.id)
      .field("userId", e.user_id)
      .field("username", e.username)
      .field("timestamp", e.timestamp)
      .field("groupId", e.group_id)
      .field("feedbackContent", e.feedback_content)
      .done();
}

}  // namespace olv::dashboard_commands
