#include "src/commands/chat_commands.h"

namespace olv::commands {

// The feedback goes as the compact JSON of SimpleFeedbackEntry to the
// connected dashboard's AddFeedbackEntry. This build has no dashboard client
// yet: its slot stays empty, so every call ends with the no-client answer and
// nothing is sent. The entry itself was checked before the body runs.
Answer create_feedback_entry(CommandContext& ctx, const Args&) {
  auto client = ctx.state.dashboard_client->read();
  if (!client->has_value()) return command_bindings::fail("Dashboard client not initialized");
  return command_bindings::fail("Failed to send feedback to dashboard: no dashboard client in this build");
}

}  // namespace olv::commands
