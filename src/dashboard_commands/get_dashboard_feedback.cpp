#include "src/dashboard_commands/command_frame.h"
#include "src/dashboard_commands/commands.h"
#include "src/dashboard_commands/feedback_json.h"

namespace olv::dashboard_commands {

OLV_JSON_FIELDS_IO(FeedbackEntryHighLevel)

Answer get_dashboard_feedback(CommandContext& ctx, const Args& args) {
  return run_in_frame<op_index("GetFeedbackEntries")>(
      ctx, kFeedbackFrame, args.get<std::string>("token"),
      olv_dashboard::GetFeedbackEntriesObj{args.get<std::string>("workspaceId"), std::nullopt, std::nullopt},
      [](const olv_dashboard::GetFeedbackEntriesReply& r) {
        json::Ordered out = json::Ordered::array();
        for (const auto& e : r.entries) {
          FeedbackEntryHighLevel entry;
          json::assign_by_name(entry, e);
          out.push_back(write_json(entry));
        }
        return out;
      });
}

}  // namespace olv::dashboard_commands
