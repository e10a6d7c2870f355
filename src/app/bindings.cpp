#include "src/app/bindings.h"

#include "src/command_bindings/registrations.h"

namespace olv::app {

std::shared_ptr<const command_bindings::Table> build_command_table() {
  auto table = std::make_shared<command_bindings::Table>();
  // Each family's module joins the build on its own; CMake defines the macro
  // of every one that is present.
#ifdef OLV_HAVE_CORE_COMMANDS
  command_bindings::register_core_commands(*table);
#endif
#ifdef OLV_HAVE_DASHBOARD_ADMIN_COMMANDS
  command_bindings::register_dashboard_admin_commands(*table);
#endif
#ifdef OLV_HAVE_DASHBOARD_COMMANDS
  command_bindings::register_dashboard_commands(*table);
#endif
#ifdef OLV_HAVE_EXTENSION_COMMANDS
  command_bindings::register_extension_commands(*table);
#endif
  return table;
}

}  // namespace olv::app
