#include "src/command_bindings/registrations.h"
#include "src/dashboard_commands/init_client.h"
#include "olv_dashboard/proto/messages_json.h"

void olv::command_bindings::register_dashboard_commands(Table& t) {
  using namespace olv::dashboard_commands;
  t.bind("init_client", init_client);
  // The account requests read from command arguments in their interface form.
  t.type<olv_dashboard::LoginObj>("LoginObj");
  t.type<olv_dashboard::RegisterUserObj>("RegisterUserObj");
  t.type<olv_dashboard::InviteUserObj>("InviteUserObj");
}
