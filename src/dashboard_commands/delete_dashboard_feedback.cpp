#include "olv_dashboard/proto/messages_json.h"
#include "src/dashboard_commands/command_frame.h"
#include "src/dashboard_commands/commands.h"
#include "src/dashboard_commands/feedback_json.h"

namespace olv::dashboard_commands {

Answer delete_dashboard_feedback(CommandContext& ctx, const Args& args) {
  return run_in_frame<op_index("DeleteFeedbackEntry")>(
      ctx, kFeedbackFrame, args.get<std::string>("token"),
      olv_dashboard::DeleteFeedbackEntryObj{args.get<std::string>("workspaceId"), args.get<std::string>("feedbackId")},
      [](const olv_dashboard::StandardReply& r) { return json::to_ordered(r); });
}

}  // namespace olv::dashboard_commands
