#include "src/command_bindings/registrations.h"
#include "src/dashboard_commands/init_client.h"

void olv::command_bindings::register_dashboard_commands(Table& t) {
  using namespace olv::dashboard_commands;
  t.bind("init_client", init_client);
}
