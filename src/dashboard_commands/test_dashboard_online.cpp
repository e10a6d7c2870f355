#include <chrono>

#include "src/dashboard_commands/client_holder.h"
#include "src/dashboard_commands/command_frame.h"
#include "src/dashboard_commands/commands.h"

namespace olv::dashboard_commands {

// Echo without a token under 5 s: any reply is true; a status or the limit
// passing is false. Only an empty slot rejects.
Answer test_dashboard_online(CommandContext& ctx, const Args&) {
  static constexpr Frame kFrame{.no_client_key = "get_client_not_defined"};
  auto slot = ctx.state.dashboard_client->write();
  if (!slot->has_value()) return std::unexpected(no_client_answer(kFrame));
  auto outcome = (*slot)->client().echo_within(olv_dashboard::EchoObj{"dashboard_test"}, std::chrono::seconds(5));
  return json::Ordered(outcome.has_value() && outcome->has_value());
}

}  // namespace olv::dashboard_commands
