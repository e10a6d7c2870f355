#pragma once

// The feedback entries as the interface lists them; the export file keeps
// them in their protocol form.

#include <cstdint>
#include <string>

#include "olv_dashboard/proto/messages.h"
#include "platform/json/fields.h"
#include "src/dashboard_commands/command_frame.h"

namespace olv::dashboard_commands {

inline constexpr Frame kFeedbackFrame{.error_key = "grpc_error", .failure = Failure::error_object};

// A feedback entry without its group, taken from the protocol's entry by name.
struct FeedbackEntryHighLevel {
  std::string id;
  std::string user_id;
  std::string username;
  std::string feedback_content;
  std::uint64_t timestamp = 0;

  static constexpr json::Form kJsonForm{.name = "FeedbackEntryHighLevel", .rename = json::camel_case};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("id", r.id);
    f("user_id", r.user_id);
    f("username", r.username);
    f("feedback_content", r.feedback_content);
    f("timestamp", r.timestamp);
  }
};
json::Status read_json(json::Node n, FeedbackEntryHighLevel& out);
json::Ordered write_json(const FeedbackEntryHighLevel& entry);

}  // namespace olv::dashboard_commands
