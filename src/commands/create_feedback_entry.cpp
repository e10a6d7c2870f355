#include "olv_dashboard/olv_dashboard_client/src/add_authorization.h"
#include "olv_dashboard/proto/status_text.h"
#include "platform/json/write.h"
#include "src/commands/chat_commands.h"
#include "src/commands/simple_feedback_entry.h"
#include "src/dashboard_commands/client_holder.h"

namespace olv::commands {

// The feedback goes as the compact JSON of SimpleFeedbackEntry to the
// connected dashboard's AddFeedbackEntry; the dashboard keeps that text as
// it is. The entry was checked against its record before the body runs.
Answer create_feedback_entry(CommandContext& ctx, const Args& args) {
  const auto entry = args.get<SimpleFeedbackEntry>("entry");
  const std::string feedback = json::dump(json::to_ordered(entry));

  // Read lock until the call has ended: a change of dashboard waits for it.
  auto holder = ctx.state.dashboard_client->read();
  if (!holder->has_value()) return command_bindings::fail("Dashboard client not initialized");

  olv_dashboard::AddFeedbackEntryObj message{.workspace_id = args.get<std::string>("workspaceId"),
                                             .feedback_content = feedback,
                                             .timestamp = entry.timestamp,
                                             .group_id = args.get<std::optional<std::string>>("groupId")};
  auto request = olv_dashboard::authorized(std::move(message), args.get<std::string>("token"));
  if (!request) {
    return command_bindings::fail("Failed to send feedback to dashboard: " + olv_dashboard::status_text(request.error()));
  }
  olv_dashboard::DashboardClient client = (**holder).client();  // copies share the connection
  auto reply = client.add_feedback_entry(std::move(*request));
  if (!reply) {
    return command_bindings::fail("Failed to send feedback to dashboard: " + olv_dashboard::status_text(reply.error()));
  }
  return json::Ordered("feedback_created");
}

}  // namespace olv::commands
