#include "src/app/bindings.h"

#include "src/command_bindings/registrations.h"

namespace olv::command_bindings {

std::shared_ptr<const Table> builder() {
  auto table = std::make_shared<Table>();
  // Each family's module joins the build on its own; CMake defines the macro
  // of every one that is present.
#ifdef OLV_HAVE_CORE_COMMANDS
  register_core_commands(*table);
#endif
#ifdef OLV_HAVE_DASHBOARD_ADMIN_COMMANDS
  register_dashboard_admin_commands(*table);
#endif
#ifdef OLV_HAVE_DASHBOARD_COMMANDS
  register_dashboard_commands(*table);
#endif
#ifdef OLV_HAVE_EXTENSION_COMMANDS
  register_extension_commands(*table);
#endif
  return table;
}

}  // namespace olv::command_bindings
