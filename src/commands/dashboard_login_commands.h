// The user's dashboard logins (kept sealed in the app database) and the
// renewal of the dashboard access token.
#pragma once

#include "src/command_bindings/command.h"

namespace olv::commands {

command_bindings::Answer get_secrets_with_blanked_passwords(command_bindings::CommandContext& ctx,
                                                            const command_bindings::Args& args);
command_bindings::Answer get_password(command_bindings::CommandContext& ctx, const command_bindings::Args& args);
command_bindings::Answer store_dashboard_login(command_bindings::CommandContext& ctx,
                                               const command_bindings::Args& args);
command_bindings::Answer delete_dashboard_login(command_bindings::CommandContext& ctx,
                                                const command_bindings::Args& args);
command_bindings::Answer jwt_check(command_bindings::CommandContext& ctx, const command_bindings::Args& args);

}  // namespace olv::commands
