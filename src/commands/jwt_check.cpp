/*
 * Hands the user name, password, dashboard URL and token to the dashboard client's check, and
 * answers with the token it returns or passes its error on unchanged.
 */
#include "src/command_bindings/url_arg.h"
#include "src/commands/dashboard_login_commands.h"
#include "src/dashboard_commands/token_renewal.h"

namespace olv::commands {

command_bindings::Answer jwt_check(command_bindings::CommandContext&, const command_bindings::Args& args) {
  auto token = dashboard_client::jwt_check(args.get<std::string>("username"), args.get<std::string>("password"),
                                           args.get<url::Url>("dashboardUrl"), args.get<std::string>("token"));
  if (!token) return std::unexpected(std::move(token.error()));
  return json::Ordered(std::move(*token));
}

}  // namespace olv::commands
