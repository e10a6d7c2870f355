#include "src/dashboard_commands/command_frame.h"
#include "src/dashboard_commands/commands.h"
#include "src/dashboard_commands/feedback_json.h"

namespace olv::dashboard_commands {

Answer get_dashboard_feedback(CommandContext& ctx, const Args& args) {
  return run_in_frame<op_index("GetFeedbackEntries")>(
      ctx, kFeedbackFrame, args.get<std::string>("token"),
      olv_dashboard::GetFeedbackEntriesObj{args.get<std::string>("workspaceId"), std::nullopt, std::nullopt},
      [](const olv_dashboard::GetFeedbackEntriesReply& r) {
        json::Ordered out = json::Ordered::array();
        for (const auto& e : r.entries) out.push_back(feedback_entry_high_level(e));
        return out;
      });
}

}  // namespace olv::dashboard_commands
