#include "src/dashboard_commands/init_client.h"

#include "src/command_bindings/url_arg.h"
#include "src/dashboard_commands/answers.h"
#include "src/dashboard_commands/client_holder.h"

namespace olv::dashboard_commands {

command_bindings::Answer init_client(command_bindings::CommandContext& ctx, const command_bindings::Args& args) {
  const url::Url address = args.get<url::Url>("dashboardUrl");
  // Held across the connect: users of the slot wait for the new holder, and
  // a failed connect leaves the previous one in place.
  auto slot = ctx.state.dashboard_client->write();
  auto holder = dashboard_client::DashboardClientHolder::connect(address);
  if (!holder) {
    return std::unexpected(json::Ordered{{"error", "client_connect"}, {"message", holder.error()}});
  }
  *slot = std::move(*holder);
  return write_json(InitClientAnswer{});
}

}  // namespace olv::dashboard_commands
