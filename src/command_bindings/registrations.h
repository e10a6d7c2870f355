#pragma once

// One registration function per command family. Each family's module defines
// its function and binds its bodies there (see table.h); the application's
// builder calls every one.

#include "src/command_bindings/table.h"

namespace olv::command_bindings {

void register_core_commands(Table& table);               // src/commands
void register_dashboard_admin_commands(Table& table);    // src/dashboard_admin_commands
void register_dashboard_commands(Table& table);          // src/dashboard_commands
void register_extension_commands(Table& table);          // src/extensions

}  // namespace olv::command_bindings
